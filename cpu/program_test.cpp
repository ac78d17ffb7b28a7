// quintora-cpu as the host starts it: only its output streams and exit status count.
#include <gtest/gtest.h>

#include <iostream>

#include "seal/verify.h"
#include "testing/support.h"

namespace quintora::cpu {
using platform::ProcessResult;
using seal::Module;
using seal::Verdict;
using seal::verifyLine;

namespace {

ProcessResult runCpu(std::vector<std::string> args) {
    return testkit::runProgram("quintora-cpu", std::move(args));
}

using testkit::secondsOf;

Verdict verified(const ProcessResult& r, const std::string& checksum) {
    return verifyLine(Module::cpu, r.out, checksum, testkit::buildKeys());
}

TEST(CpuProgram, IntegerTestOnTwoThreadsSealsAVerifiedScoreAfterSixSeconds) {
    ProcessResult r;
    double seconds = secondsOf([&r] { r = runCpu({"-t", "1", "-s", "2", "-c", "host-chosen"}); });
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    Verdict v = verified(r, "host-chosen");
    ASSERT_TRUE(v.accepted) << v.reason << ": " << r.out;
    EXPECT_GT(std::stoull(v.value), 0u);
    EXPECT_GE(seconds, 6.0);
    EXPECT_LT(seconds, 10.0);  // the 6-second mark, with room for a busy machine
}

// The other three workloads, each started once as the host starts them.
TEST(CpuProgram, EveryWorkloadSealsAVerifiedScoreAfterItsDuration) {
    struct Case {
        std::vector<std::string> args;
        double seconds;
    } cases[] = {
        {{"-t", "0", "-s", "2", "-c", "float-check"}, 6},
        {{"-t", "2", "-s", "1", "-c", "md5-check"}, 6},
        {{"-t", "3", "-s", "2", "-c", "argon-check"}, 7},
    };
    for (const Case& c : cases) {
        ProcessResult r;
        double seconds = secondsOf([&] { r = runCpu(c.args); });
        std::string label = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.exitStatus, 0) << label;
        EXPECT_EQ(r.err, "") << label;
        Verdict v = verified(r, c.args[5]);
        ASSERT_TRUE(v.accepted) << label << v.reason << ": " << r.out;
        EXPECT_GT(std::stoull(v.value), 0u) << label;
        EXPECT_GE(seconds, c.seconds) << label;
        // Argon2 finishes the hash under way at the mark: a second or two each, but
        // on a loaded machine many more, so this only catches a module that runs
        // on (the driver's tests hold the mark itself, on their own clock).
        EXPECT_LT(seconds, c.seconds + 120) << label;
        std::cout << label << " score " << v.value << " in " << seconds << " s\n";
    }
}

TEST(CpuProgram, NoWorkersSealsZeroAtOnceWithDefaultChecksum) {
    ProcessResult r;
    double seconds = secondsOf([&r] { r = runCpu({"-t", "1", "-s", "0"}); });
    EXPECT_EQ(r.exitStatus, 0);
    Verdict v = verified(r, "0");
    ASSERT_TRUE(v.accepted) << v.reason << ": " << r.out;
    EXPECT_EQ(v.value, "0");
    EXPECT_LT(seconds, 5.0);  // not the 6-second run, even with a slow start on a loaded machine
}

TEST(CpuProgram, CommandLineOutcomes) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string outStart, errStart;
    } cases[] = {
        {{"-t", "4", "-s", "1"}, 0, "test error\n", ""},
        {{"-t", "-1", "-s", "1"}, 0, "test error\n", ""},
        {{"-t", "1", "-s", "2147483647"}, 0, "test error\n", ""},
        {{"-t", "0", "-s", "100000"}, 0, "test error\n", ""},
        {{"-t", "3", "-s", "5000"}, 0, "test error\n", ""},  // as many lanes as threads
        {{"-t", "3", "-s", "0"}, 0, "test error\n", ""},     // refused by the library
        {{"-t", "2"}, 1, "", "PARSE ERROR: "},
        {{"-t", "x", "-s", "1"}, 1, "", "PARSE ERROR: "},
        {{"-t", "1", "-s", "1", "-s", "2"}, 1, "", "PARSE ERROR: "},
        {{"--version"}, 0, "\n", ""},
        {{"-h"}, 0, "\nUSAGE: \n", ""},
    };
    for (const auto& c : cases) {
        ProcessResult r = runCpu(c.args);
        std::string label = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.exitStatus, c.status) << label;
        EXPECT_TRUE(r.out.starts_with(c.outStart)) << label << r.out;
        EXPECT_TRUE(r.err.starts_with(c.errStart)) << label << r.err;
        if (c.status == 1) {
            EXPECT_NE(r.err.find("For complete USAGE and HELP type: "), std::string::npos);
        }
        if (c.outStart == "test error\n") {
            EXPECT_EQ(r.out, "test error\n");
        }
    }
}

// Started through a shell that closes its standard output (">&-") or points it
// at a full device (">/dev/full").
ProcessResult runCpuRedirected(const std::string& redirect, std::vector<std::string> args) {
    return testkit::runRedirected("quintora-cpu", redirect, std::move(args));
}

TEST(CpuProgram, OutputThatCannotBeWrittenFailsTheRun) {
    struct Case {
        std::string redirect, reason;
    } cases[] = {{">&-", "Bad file descriptor"}, {">/dev/full", "No space left on device"}};
    const std::vector<std::string> runs[] = {{"-t", "1", "-s", "0"}, {"-t", "4", "-s", "1"}};
    for (const Case& c : cases) {
        for (const auto& args : runs) {
            ProcessResult r = runCpuRedirected(c.redirect, args);
            SCOPED_TRACE(c.redirect + " " + ::testing::PrintToString(args));
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_EQ(r.err, "quintora-cpu: cannot write the result: " + c.reason + "\n");
        }
    }
}

TEST(CpuProgram, HelpAndVersionShowTheirTexts) {
    EXPECT_NE(runCpu({"--version"}).out.find("version: 4.0"), std::string::npos);
    std::string help = runCpu({"--help"}).out;
    for (const char* text : {"See license/documentation for more information.",
                             "This program is not designed to be run directly.",
                             "Please use quintora.exe for the command line interface.",
                             "(optional)  Used by Quintora, undocumented", "Test to run",
                             "Number of threads to spawn"}) {
        EXPECT_NE(help.find(text), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace quintora::cpu
