#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <system_error>

namespace quintora::platform {
namespace {

ProcessResult shell(const std::string& script, const ProcessOptions& options = {}) {
    return runProcess({"/bin/sh", "-c", script}, options);
}

TEST(RunProcess, ReportsExitStatusSignalAndBothStreams) {
    ProcessResult r = shell("printf out; printf err >&2; exit 3");
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, "out");
    EXPECT_EQ(r.err, "err");
    ProcessResult killed = shell("kill -9 $$");
    EXPECT_EQ(killed.exitStatus, -1);
    EXPECT_EQ(killed.signal, 9);
}

TEST(RunProcess, LargeInputAndOutputAtOnceDoNotStall) {
    // The child fills its output pipe before it reads any input.
    ProcessOptions options;
    options.input = std::string(1 << 20, 'x');
    ProcessResult r = shell("head -c 300000 /dev/zero; wc -c", options);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out.size(), 300000u + std::string("1048576\n").size());
    EXPECT_TRUE(r.out.ends_with("1048576\n"));
}

TEST(RunProcess, ChildThatIgnoresItsInputEndsNormally) {
    ProcessOptions options;
    options.input = std::string(1 << 20, 'x');
    EXPECT_EQ(shell("exit 0", options).exitStatus, 0);
}

TEST(RunProcess, ExtraEnvironmentReplacesInheritedEntries) {
    ::setenv("QUINTORA_PROCESS_TEST", "inherited", 1);
    ProcessOptions options;
    options.extraEnv = {"QUINTORA_PROCESS_TEST=given"};
    EXPECT_EQ(shell("printf %s \"$QUINTORA_PROCESS_TEST\"", options).out, "given");
    EXPECT_EQ(shell("printf %s \"$QUINTORA_PROCESS_TEST\"").out, "inherited");
    ::unsetenv("QUINTORA_PROCESS_TEST");
}

TEST(RunProcess, MissingProgramThrows) {
    EXPECT_THROW(runProcess({"/nonexistent/program"}), std::system_error);
}

}  // namespace
}  // namespace quintora::platform
