// The man pages and completions the build writes, read as man, bash and zsh read them.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process.h"

namespace quintora::shell {
namespace {

using platform::ProcessOptions;
using platform::ProcessResult;
using platform::runProcess;

const std::string kDir = QUINTORA_SHELL_DIR;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(ManPages, EachCommandsPageRendersWithItsOptionsAndSections) {
    const std::pair<const char*, const char*> pages[] = {
        {"quintora", "quintora [OPTIONS] SUBCOMMAND"},
        {"quintora-run", "--only LIST"},
        {"quintora-verify", "--module MODULE"},
        {"quintora-history", "--tag KEY[=VALUE]"},
        {"quintora-show", "--verify"},
        {"quintora-compare", "--format FORMAT"},
        {"quintora-import", "--db FILE"},
        {"quintora-export", "--format FORMAT"},
        {"quintora-delete", "--db FILE"},
        {"quintora-report", "--output FILE"},
        {"quintora-serve", "--listen HOST:PORT"},
    };
    ProcessOptions plain;
    // man's sandbox refuses what a preloaded clock library asks of the kernel.
    plain.extraEnv = {"MANPAGER=cat", "MANWIDTH=80", "MAN_KEEP_FORMATTING=", "LD_PRELOAD="};
    for (const auto& [page, option] : pages) {
        const std::string file = kDir + "/man1/" + page + ".1";
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        ProcessResult r = runProcess({"/usr/bin/man", "-l", file}, plain);
        EXPECT_EQ(r.exitStatus, 0) << page << ": " << r.err;
        EXPECT_TRUE(contains(r.out, "NAME")) << r.out;
        EXPECT_TRUE(contains(r.out, option)) << page << ":\n" << r.out;
        for (const char* section : {"EXIT STATUS", "FILES", "ENVIRONMENT", "EXAMPLES"})
            EXPECT_TRUE(contains(r.out, std::string("\n").append(section).append("\n")))
                << page << " has no " << section << ":\n"
                << r.out;
    }
}

// What bash offers for the words typed so far (the last one being completed).
std::string bashOffers(const std::string& typed) {
    ProcessResult r = runProcess(
        {"/bin/bash", "--norc", "--noprofile", "-c",
         "source \"$0\"; read -ra COMP_WORDS <<< \"$1\"; [[ $1 == *' ' ]] && COMP_WORDS+=('');"
         " COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _quintora; printf '%s\\n' \"${COMPREPLY[@]}\"",
         kDir + "/completion/quintora", typed});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r.out;
}

TEST(Completion, BashOffersTheCommandsOptionsAndValues) {
    const std::pair<const char*, const char*> cases[] = {
        {"quintora ",
         "run\nverify\nhistory\nshow\ncompare\nimport\nexport\ndelete\nreport\nserve\nhelp\n"
         "-h\n--help\n-V\n--version\n"},
        {"quintora r", "run\nreport\n"},
        {"quintora run --only ", "cpu\ncpu.float\ncpu.int\ncpu.md5\ncpu.argon2\nmem\ndisk\ngpu\n"},
        {"quintora run --only cpu.a", "cpu.argon2\n"},
        {"quintora run --only mem,d", "mem,disk\n"},
        {"quintora run --progress a", "auto\nalways\n"},
        {"quintora run --max-c", "--max-cv\n"},
        {"quintora compare --format m", "markdown\n"},
        {"quintora help sh", "show\n"},
        {"quintora run --runs ", "\n"},  // a number: nothing to offer
    };
    for (const auto& [typed, offered] : cases) EXPECT_EQ(bashOffers(typed), offered) << typed;
}

// zsh's completion functions, replaced by ones that print what they are given.
TEST(Completion, ZshDescribesTheCommandsAndCompletesOnlyFromTheMeasurements) {
    const std::string stubs =
        "_describe() { print -r -- describe \"$@\" \"${(@P)${@[-1]}}\"; };"
        " _arguments() { print -rl -- \"$@\"; };";
    auto offers = [&](const std::string& words, int current) {
        ProcessResult r =
            runProcess({"/usr/bin/zsh", "-f", "-c",
                        stubs + " words=(" + words + "); CURRENT=" + std::to_string(current) +
                            "; source \"$0\"",
                        kDir + "/completion/_quintora"});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return r.out;
    };
    const std::string commands = offers("quintora ''", 2);
    EXPECT_TRUE(contains(commands, "describe -t commands command described run:run the "))
        << commands;
    EXPECT_TRUE(contains(commands, " delete:remove a stored result")) << commands;
    const std::string run = offers("quintora run --only ''", 4);
    EXPECT_TRUE(contains(run, "\n--only[measurements to take, comma-separated\\: cpu")) << run;
    EXPECT_TRUE(contains(run,
                         "]:LIST:_sequence compadd - cpu cpu.float cpu.int cpu.md5 "
                         "cpu.argon2 mem disk gpu\n"))
        << run;
    EXPECT_TRUE(contains(run, "\n--progress[")) << run;
    EXPECT_TRUE(contains(run, "]:MODE:(auto always never)\n")) << run;
    EXPECT_TRUE(contains(run, "\n*--tag[")) << run;
    EXPECT_TRUE(contains(offers("quintora compare a", 3), "\n*:file:_files\n"));
}

}  // namespace
}  // namespace quintora::shell
