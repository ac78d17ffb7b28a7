// How quintora answers a command line typed wrong, or a call for help.
#include <gtest/gtest.h>

#include <sstream>

#include "testing/support.h"

namespace quintora::host {
namespace {

using platform::ProcessResult;
using testkit::runProgram;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(UsageErrors, OneWordingPerKindAndAPointerToTheCommandsHelp) {
    struct Case {
        std::vector<std::string> args;
        std::string message;  // the first line, without "quintora: "
        std::string help;     // the command named in the "Try" line
    } cases[] = {
        {{"runn"}, "unknown command 'runn' (did you mean run?)", "quintora"},
        {{"hstory"}, "unknown command 'hstory' (did you mean history?)", "quintora"},
        {{"frobnicate"}, "unknown command 'frobnicate'", "quintora"},
        {{"help", "shw"}, "unknown command 'shw' (did you mean show?)", "quintora help"},
        {{"run", "--onyl", "cpu.int"},
         "unexpected arguments: --onyl cpu.int (did you mean --only?)",
         "quintora run"},
        {{"history", "--limt=3"},
         "unexpected argument: --limt=3 (did you mean --limit?)",
         "quintora history"},
        {{"run", "--runs", "abc"}, "--runs: 'abc' is not a number", "quintora run"},
        {{"run", "--runs", "2.5"}, "--runs: '2.5' is not a whole number", "quintora run"},
        {{"run", "--max-cv", "-1"}, "--max-cv: -1 is out of range (at least 0)", "quintora run"},
        {{"run", "--max-cv", "many"}, "--max-cv: 'many' is not a number", "quintora run"},
        {{"history", "--limit", "0"},
         "--limit: 0 is out of range (at least 1)",
         "quintora history"},
        {{"run", "--only", "a", "--only", "b"}, "--only is given more than once", "quintora run"},
        {{"show"}, "id is required", "quintora show"},
        {{},
         "a command is required: run, verify, history, show, compare, import, export, "
         "delete, report, backup, serve, help",
         "quintora"},
    };
    for (const Case& c : cases) {
        ProcessResult r = runProgram("quintora", c.args);
        EXPECT_EQ(r.exitStatus, 2) << c.message;
        EXPECT_EQ(r.err, "quintora: " + c.message + "\nTry '" + c.help +
                             " --help' for more information.\n");
        EXPECT_EQ(r.out, "");
    }
}

// The words of text, one space between each.
std::string flat(const std::string& text) {
    std::istringstream in(text);
    std::string out;
    for (std::string word; in >> word;) out += (out.empty() ? "" : " ") + word;
    return out;
}

TEST(Help, UnderTheFullCommandNameWithOneValueNamePerKind) {
    ProcessResult version = runProgram("quintora", {"-V"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out, runProgram("quintora", {"--version"}).out);
    EXPECT_TRUE(version.out.starts_with("quintora ")) << version.out;

    ProcessResult alone = runProgram("quintora", {"help"});
    EXPECT_EQ(alone.exitStatus, 0);
    EXPECT_EQ(alone.out, runProgram("quintora", {"--help"}).out);
    EXPECT_TRUE(contains(alone.out, "Usage: quintora [OPTIONS] SUBCOMMAND")) << alone.out;

    for (const char* command : {"run", "verify", "history", "show", "compare", "import", "export",
                                "delete", "report", "serve"}) {
        ProcessResult help = runProgram("quintora", {"help", command});
        EXPECT_EQ(help.exitStatus, 0) << command;
        EXPECT_EQ(help.out, runProgram("quintora", {command, "--help"}).out) << command;
        EXPECT_TRUE(contains(help.out, std::string("Usage: quintora ") + command + " "))
            << help.out;
        for (const char* raw : {" TEXT ", " INT", " UINT", " FLOAT", ":{", " [1 - "}) {
            if (std::string(command) == "verify" && std::string(raw) == " TEXT ") continue;
            EXPECT_FALSE(contains(help.out, raw)) << command << " shows" << raw << ":\n"
                                                  << help.out;
        }
        if (std::string(command) != "verify" && std::string(command) != "serve") {
            EXPECT_TRUE(contains(help.out, "--db FILE ")) << help.out;
        }
        // Every --keys says the same of its default, wrapped wherever the width falls.
        if (contains(help.out, "--keys")) {
            EXPECT_TRUE(contains(flat(help.out), "(default: the installed or build key file)"))
                << help.out;
        }
    }
    EXPECT_TRUE(contains(runProgram("quintora", {"run", "--help"}).out, "--submit URL "));
}

}  // namespace
}  // namespace quintora::host
