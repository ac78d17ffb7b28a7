// The man pages and completions the build writes, read as man, bash and zsh read them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "host/cli.h"
#include "host/command.h"
#include "platform/process.h"
#include "result/json.h"
#include "testing/compare/fixture.h"
#include "testing/scratch.h"
#include "testing/support.h"

namespace quintora::shell {
namespace {

namespace fs = std::filesystem;
using platform::ProcessOptions;
using platform::ProcessResult;
using platform::runProcess;

// The directory comes from the build as a macro; the pages are read from man1 and the scripts from
// completion beneath it.
const std::string kDir = QUINTORA_SHELL_DIR;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(ManPages, EachCommandsPageRendersWithItsOptionsReferenceAndSections) {
    // Each page's option from --help, and words of its reference, which only
    // the page's own text holds (unjustified and unhyphenated below, so a
    // phrase at the start of a paragraph is found as written).
    const struct Page {
        const char* name;
        const char* option;
        const char* reference;
    } pages[] = {
        {"quintora", "quintora [OPTIONS] SUBCOMMAND", "\nOUTPUT FILES\n"},
        {"quintora-run", "--only LIST", "\nMEDIAN INTERVAL\n"},
        {"quintora-verify", "--module MODULE", "\nOPTIONS IN DETAIL\n"},
        {"quintora-history", "--tag KEY[=VALUE]", "history [--limit N]"},
        {"quintora-show", "--verify", "show ID|NAME [--json]"},
        {"quintora-compare", "--format FORMAT", "\nSIGNIFICANCE\n"},
        {"quintora-import", "--db FILE", "import FILE [--keys FILE]"},
        {"quintora-export", "--format FORMAT", "\nCSV\n"},
        {"quintora-delete", "--db FILE", "delete ID|NAME [--db PATH]"},
        {"quintora-report", "--output FILE", "report [A...]"},
        {"quintora-backup", "pg_dump", "backup FILE [--db PATH]"},
        {"quintora-serve", "--listen HOST:PORT", "\nOPTIONS IN DETAIL\n"},
    };
    ProcessOptions plain;
    // man's sandbox refuses what a preloaded clock library asks of the kernel.
    plain.extraEnv = {"MANPAGER=cat", "MANWIDTH=80", "MAN_KEEP_FORMATTING=", "LD_PRELOAD="};
    for (const Page& page : pages) {
        const std::string file = kDir + "/man1/" + page.name + ".1";
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        ProcessResult r = runProcess({"/usr/bin/man", "--nj", "--nh", "-l", file}, plain);
        EXPECT_EQ(r.exitStatus, 0) << page.name << ": " << r.err;
        EXPECT_TRUE(contains(r.out, "NAME")) << r.out;
        for (const char* part : {page.option, page.reference})
            EXPECT_TRUE(contains(r.out, part)) << page.name << " has no " << part << ":\n" << r.out;
        for (const char* section : {"EXIT STATUS", "FILES", "ENVIRONMENT", "EXAMPLES"})
            EXPECT_TRUE(contains(r.out, std::string("\n").append(section).append("\n")))
                << page.name << " has no " << section << ":\n"
                << r.out;
    }
}

// What bash offers for the words typed so far (the last one being completed),
// split only at spaces: bash's own split at "=" is typed as " = ". In the
// folder dir, when one is given.
std::string bashOffers(const std::string& typed, const std::vector<std::string>& env = {},
                       const std::string& dir = ".") {
    ProcessOptions o;
    o.extraEnv = env;
    ProcessResult r = runProcess(
        {"/usr/bin/env", "-C", dir, "/bin/bash", "--norc", "--noprofile", "-c",
         "source \"$0\"; read -ra COMP_WORDS <<< \"$1\"; [[ $1 == *' ' ]] && COMP_WORDS+=('');"
         " COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _quintora; printf '%s\\n' \"${COMPREPLY[@]}\"",
         kDir + "/completion/quintora", typed},
        o);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r.out;
}

TEST(Completion, BashOffersTheCommandsOptionsAndValues) {
    const std::pair<const char*, const char*> cases[] = {
        {"quintora ",
         "run\nverify\nhistory\nshow\ncompare\nimport\nexport\ndelete\nreport\nbackup\nserve\nhelp"
         "\n"
         "-h\n--help\n-V\n--version\n"},
        {"quintora r", "run\nreport\n"},
        {"quintora run --only ", "cpu\ncpu.float\ncpu.int\ncpu.md5\ncpu.argon2\nmem\ndisk\ngpu\n"},
        {"quintora run --only cpu.a", "cpu.argon2\n"},
        {"quintora run --only mem,d", "mem,disk\n"},
        {"quintora run --only = cpu.m", "cpu.md5\n"},
        {"quintora run --only = mem,cpu.a", "mem,cpu.argon2\n"},
        {"quintora run --only =", "cpu\ncpu.float\ncpu.int\ncpu.md5\ncpu.argon2\nmem\ndisk\ngpu\n"},
        {"quintora compare --format = c", "csv\n"},
        {"quintora run --progress a", "auto\nalways\n"},
        {"quintora run --max-c", "--max-cv\n"},
        {"quintora compare --format m", "markdown\n"},
        {"quintora help sh", "show\n"},
        {"quintora run --runs ", "\n"},  // a number: nothing to offer
    };
    for (const auto& [typed, offered] : cases) EXPECT_EQ(bashOffers(typed), offered) << typed;
}

// Directories for --disk-path, and the stored results' ids and names (of the
// store --db names, or the default one) where a command takes results.
TEST(Completion, DirectoriesAndStoredResultsAreOffered) {
    testkit::ScratchDir dir("completion");
    fs::create_directory(dir / "disk");
    testkit::writeFile(dir / "dump", "");
    const std::string data = dir.subdir("data"), quintora = testkit::programPath("quintora");
    const std::vector<std::string> env = {"XDG_DATA_HOME=" + data, "HOME=" + dir / "no-home"};
    // Three in the default store (one name twice: offered once), one in x.db.
    const std::pair<std::string, std::string> stored[] = {
        {"bench-a", ""}, {"bench-b", ""}, {"bench-a", ""}, {"other", dir / "x.db"}};
    for (std::size_t i = 0; i < std::size(stored); ++i) {
        const auto& [name, db] = stored[i];
        // A host of its own each: two results never share a sealed line.
        result::Document doc =
            compare::fixture::documentOf("host-" + std::to_string(i), {1, 2, 3}, {4, 5, 6});
        doc.name = name;
        const std::string file = dir / "r.json";
        testkit::writeFile(file, result::toJsonText(doc));
        std::vector<std::string> args = {quintora, "import", "--unverified", file};
        if (!db.empty()) args.insert(args.end(), {"--db", db});
        ProcessOptions o;
        o.extraEnv = env;
        ASSERT_EQ(runProcess(args, o).exitStatus, 0);
    }
    const std::pair<std::string, std::string> cases[] = {
        {"quintora run --disk-path di", "disk\n"},
        {"quintora run --disk-path du", "\n"},  // a file
        {quintora + " show ", "3\nbench-a\n2\nbench-b\n1\n"},
        {quintora + " delete bench-", "bench-a\nbench-b\n"},
        {quintora + " export 2 ", "3\nbench-a\n2\nbench-b\n1\n"},
        {quintora + " show o", "\n"},
        {quintora + " compare --db x.db o", "other\n"},
        {quintora + " report --db = x.db 1", "1\n"},
        {quintora + " report du", "dump\n"},
    };
    for (const auto& [typed, offered] : cases) {
        EXPECT_EQ(bashOffers(typed, env, dir.path()), offered) << typed;
    }
    // zsh's the same, from the words after the command's name.
    ProcessOptions o;
    o.extraEnv = env;
    ProcessResult zsh = runProcess({"/usr/bin/env", "-C", dir.path(), "/usr/bin/zsh", "-f", "-c",
                                    "compadd() { print -rl -- \"${(@P)2}\"; }; _arguments() { :; };"
                                    " words=(quintora show ''); CURRENT=3; source \"$0\";"
                                    " program=$1; words=(show --db x.db ''); _quintora_results",
                                    kDir + "/completion/_quintora", quintora},
                                   o);
    EXPECT_EQ(zsh.out, "1\nother\n") << zsh.err;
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
    EXPECT_TRUE(contains(run, "\n--only=[measurements to take, comma-separated\\: cpu")) << run;
    EXPECT_TRUE(contains(run,
                         "]:LIST:_sequence compadd - cpu cpu.float cpu.int cpu.md5 "
                         "cpu.argon2 mem disk gpu\n"))
        << run;
    EXPECT_TRUE(contains(run, "\n--progress=[")) << run;
    EXPECT_TRUE(contains(run, "]:DIR:_files -/\n")) << run;
    EXPECT_TRUE(contains(run, "]:MODE:(auto always never)\n")) << run;
    EXPECT_TRUE(contains(run, "\n*--tag=[")) << run;
    EXPECT_TRUE(contains(run, "\n--no-save[")) << run;  // a flag takes no "="
    EXPECT_TRUE(
        contains(offers("quintora compare a", 3), "\n*:result:_quintora_results_or_files\n"));
    EXPECT_TRUE(contains(offers("quintora show a", 3), "\n*:result:_quintora_results\n"));
}

// The words of text, one a line, sorted.
std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The option names of an _arguments spec ("*--tag=[...]:KIND:..." is --tag),
// one a line; nothing for a positional's ("*:result:...").
std::string specNames(const std::string& specs) {
    std::string names;
    std::istringstream in(specs);
    for (std::string spec; std::getline(in, spec);) {
        if (spec.starts_with("*")) spec.erase(0, 1);
        if (!spec.starts_with("-") || spec == "-s") continue;
        std::string name = spec.substr(0, spec.find_first_of("=["));
        names += name + "\n";
    }
    return names;
}

// Both shells offer each command's options exactly as its table declared
// them: none left out, none made up.
TEST(Completion, EachCommandOffersExactlyTheOptionsOfItsTable) {
    std::istringstream in;
    std::ostringstream out, err;
    host::Context ctx{in, out, err};
    CLI::App app{"", "quintora"};
    host::addCommands(app, ctx);
    for (CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        std::string declared;
        for (const CLI::Option* opt : sub->get_options()) {
            for (const std::string& n : opt->get_lnames()) declared += "--" + n + "\n";
            for (const std::string& n : opt->get_snames()) declared += "-" + n + "\n";
        }
        const std::string name = sub->get_name();
        EXPECT_EQ(sortedLines(bashOffers("quintora " + name + " -")), sortedLines(declared))
            << name;
        ProcessResult zsh = runProcess({"/usr/bin/zsh", "-f", "-c",
                                        "_arguments() { print -rl -- \"$@\"; }; words=(quintora " +
                                            name + " ''); CURRENT=3; source \"$0\"",
                                        kDir + "/completion/_quintora"});
        EXPECT_EQ(sortedLines(specNames(zsh.out)), sortedLines(declared)) << name << zsh.err;
    }
}

}  // namespace
}  // namespace quintora::shell
