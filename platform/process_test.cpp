#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <system_error>
#include <thread>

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

// A bounded child is ended by each of its bounds, quickly, with whatever it
// started, and a well-behaved one is left alone.
TEST(RunProcess, BoundsEndTheChildAndWhatItStarted) {
    using std::chrono::milliseconds;
    struct Case {
        const char* script;
        milliseconds timeLimit;
        std::size_t outputLimit;
        Ending ending;
        double atMostSeconds;
    } cases[] = {
        {"printf done", milliseconds(20000), 1 << 20, Ending::exited, 5},
        {"echo $$; sleep 30", milliseconds(300), 0, Ending::timedOut, 5},
        // 3 MB at once, then nothing: only the output bound ends it early.
        {"echo $$; head -c 3000000 /dev/zero; exec sleep 30", milliseconds(3000), 1 << 20,
         Ending::outputExceeded, 2.5},
        // The shell exits at once; the sleep it left behind holds the pipes.
        {"sleep 30 & echo $!", milliseconds(20000), 0, Ending::leftOpen, 5},
        // Ignores SIGTERM (and so does its sleep): SIGKILL after the grace.
        {"trap '' TERM; echo $$; sleep 30", milliseconds(300), 0, Ending::timedOut, 8},
    };
    for (const Case& c : cases) {
        ProcessOptions options;
        options.timeLimit = c.timeLimit;
        options.outputLimit = c.outputLimit;
        double seconds = 0;
        ProcessResult r = shell(c.script, options);
        seconds = r.seconds;
        EXPECT_EQ(r.ending, c.ending) << c.script;
        EXPECT_LT(seconds, c.atMostSeconds) << c.script;
        EXPECT_LT(r.out.size(), 3u << 20) << c.script;
        if (c.ending == Ending::exited) {
            EXPECT_EQ(r.out, "done");
            continue;
        }
        // The process the script named is gone (reaped by us or by init).
        pid_t named = std::atoi(r.out.c_str());
        ASSERT_GT(named, 0) << c.script;
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            gone = ::kill(named, 0) != 0;
            if (!gone) std::this_thread::sleep_for(milliseconds(20));
        }
        EXPECT_TRUE(gone) << c.script;
    }
}

TEST(RunProcess, StopDescriptorEndsTheChildWithSigterm) {
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(::write(stop[1], "x", 1), 1);
    });
    ProcessOptions options;
    options.stopFd = stop[0];
    ProcessResult r =
        shell("trap 'echo term; exit 7' TERM; echo started; while :; do sleep 0.05; done", options);
    stopper.join();
    ::close(stop[0]);
    ::close(stop[1]);
    EXPECT_EQ(r.ending, Ending::stopped);
    EXPECT_EQ(r.out, "started\nterm\n");
    EXPECT_EQ(r.exitStatus, 7);
    EXPECT_LT(r.seconds, 3);
}

TEST(RunProcess, DurationRunsFromStartToExit) {
    ProcessOptions options;
    options.timeLimit = std::chrono::milliseconds(20000);
    ProcessResult r = shell("sleep 0.3", options);
    EXPECT_EQ(r.ending, Ending::exited);
    EXPECT_GE(r.seconds, 0.3);
    EXPECT_LT(r.seconds, 2);
}

TEST(RunForked, ABodyIsRunLikeAProgramAndBoundedLikeOne) {
    ProcessResult r = runForked([] {
        std::cout << "out";
        std::cerr << "err";
        return 3;
    });
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.out, "out");
    EXPECT_EQ(r.err, "err");

    ProcessOptions options;
    options.timeLimit = std::chrono::milliseconds(200);
    ProcessResult hung = runForked(
        [] {
            std::this_thread::sleep_for(std::chrono::seconds(30));
            return 0;
        },
        options);
    EXPECT_EQ(hung.ending, Ending::timedOut);
    EXPECT_EQ(hung.signal, SIGTERM);
    EXPECT_LT(hung.seconds, 5);
}

}  // namespace
}  // namespace quintora::platform
