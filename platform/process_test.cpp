#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

namespace quintora::platform {
namespace {

// The script travels as one argument, so /bin/sh parses it, not the caller. Most tests go through
// here to get pipes, traps and background jobs.
ProcessResult shell(const std::string& script, const ProcessOptions& options = {}) {
    return runProcess({"/bin/sh", "-c", script}, options);
}

TEST(RunProcess, ReportsExitStatusSignalAndBothStreams) {
    ProcessResult r = shell("printf out; printf err >&2; exit 3");
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, "out");
    EXPECT_EQ(r.err, "err");
    // The shell kills itself, so there is no exit status to report: -1 stands in its place and the
    // signal field holds 9.
    ProcessResult killed = shell("kill -9 $$");
    EXPECT_EQ(killed.exitStatus, -1);
    EXPECT_EQ(killed.signal, 9);
}

TEST(RunProcess, LargeInputAndOutputAtOnceDoNotStall) {
    // The child fills its output pipe before it reads any input.
    ProcessOptions options;
    // 1 << 20 is 1048576 bytes, far more than a pipe holds by default. A parent that wrote it all
    // before reading would block while the child blocks on its own full output pipe.
    options.input = std::string(1 << 20, 'x');
    ProcessResult r = shell("head -c 300000 /dev/zero; wc -c", options);
    EXPECT_EQ(r.exitStatus, 0);
    // head takes its zeros from /dev/zero and leaves the input to wc, which must count all of it:
    // 300000 bytes plus the 8 of "1048576\n".
    EXPECT_EQ(r.out.size(), 300000u + std::string("1048576\n").size());
    EXPECT_TRUE(r.out.ends_with("1048576\n"));
}

TEST(RunProcess, ChildThatIgnoresItsInputEndsNormally) {
    ProcessOptions options;
    // Too much to fit in the pipe, so the child exits with input still unwritten. The broken pipe
    // that follows must not turn its status 0 into a failure.
    options.input = std::string(1 << 20, 'x');
    EXPECT_EQ(shell("exit 0", options).exitStatus, 0);
}

TEST(RunProcess, ExtraEnvironmentReplacesInheritedEntries) {
    ::setenv("QUINTORA_PROCESS_TEST", "inherited", 1);
    ProcessOptions options;
    options.extraEnv = {"QUINTORA_PROCESS_TEST=given"};
    EXPECT_EQ(shell("printf %s \"$QUINTORA_PROCESS_TEST\"", options).out, "given");
    // Run again without options, the child sees the old value: the replacement went to one child
    // and left this process's environment alone.
    EXPECT_EQ(shell("printf %s \"$QUINTORA_PROCESS_TEST\"").out, "inherited");
    ::unsetenv("QUINTORA_PROCESS_TEST");
}

// The output bound counts both streams: a child flooding standard error, or
// splitting its flood between the two, is ended by it, not by its time limit
// (a minute, which none of these reaches first), and what it wrote stays
// within about the bound.
TEST(RunProcess, TheOutputBoundCountsStandardErrorToo) {
    const char* scripts[] = {
        "head -c 3000000 /dev/zero >&2; exec sleep 120",
        "head -c 700000 /dev/zero; head -c 700000 /dev/zero >&2; exec sleep 120",
        "while :; do echo flood >&2; done",
    };
    for (const char* script : scripts) {
        ProcessOptions options;
        options.timeLimit = std::chrono::minutes(1);
        options.outputLimit = 1 << 20;
        ProcessResult r = shell(script, options);
        EXPECT_EQ(r.ending, Ending::outputExceeded) << script;
        EXPECT_LT(r.out.size() + r.err.size(), 2u << 20) << script;
    }
}

TEST(RunProcess, MissingProgramThrows) {
    // A program that cannot be started is an exception in the caller, not an exit status such as
    // the 127 a shell would give.
    EXPECT_THROW(runProcess({"/nonexistent/program"}), std::system_error);
}

// A bounded child is ended by each of its bounds, quickly, with whatever it
// started, and a well-behaved one is left alone.
TEST(RunProcess, BoundsEndTheChildAndWhatItStarted) {
    using std::chrono::milliseconds;
    // One script with its bounds and the ending it must have. A row with outputLimit 0 still
    // prints its process id and ends for another reason, so 0 sets no bound. atMostSeconds tells
    // the bounds apart: 2.5 lies below that row's time limit of 3 s, so the clock cannot have
    // ended it.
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
        // This script prints no process id, so there is nothing to look up afterwards; its output
        // must be complete.
        if (c.ending == Ending::exited) {
            EXPECT_EQ(r.out, "done");
            continue;
        }
        // The process the script named is gone (reaped by us or by init).
        pid_t named = std::atoi(r.out.c_str());
        // atoi gives 0 for text that is no number, and kill(0, 0) would ask about the test's own
        // process group, which exists.
        ASSERT_GT(named, 0) << c.script;
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            // Signal 0 delivers nothing and just tells whether the process exists. A dead process
            // that nobody has reaped yet still counts, hence up to 100 looks 20 ms apart, 2 s in
            // all.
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
        // The delay gives the shell time to set its trap and print "started" before the stop
        // arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(::write(stop[1], "x", 1), 1);
    });
    ProcessOptions options;
    options.stopFd = stop[0];
    // A shell runs a trap once its foreground command has returned, so the loop sleeps in short
    // steps of 0.05 s to react soon after SIGTERM.
    ProcessResult r =
        shell("trap 'echo term; exit 7' TERM; echo started; while :; do sleep 0.05; done", options);
    stopper.join();
    ::close(stop[0]);
    ::close(stop[1]);
    EXPECT_EQ(r.ending, Ending::stopped);
    // Output written after the signal is still collected, and the status the trap chose is
    // reported beside Ending::stopped.
    EXPECT_EQ(r.out, "started\nterm\n");
    EXPECT_EQ(r.exitStatus, 7);
    EXPECT_LT(r.seconds, 3);
}

TEST(RunProcess, DurationRunsFromStartToExit) {
    ProcessOptions options;
    options.timeLimit = std::chrono::milliseconds(20000);
    // Bounded by the caller's own watch, not by a figure this machine's speed sets.
    const auto before = std::chrono::steady_clock::now();
    ProcessResult r = shell("sleep 0.3", options);
    const std::chrono::duration<double> outside = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(r.ending, Ending::exited);
    // The sleep gives the lower bound and the caller's watch, started earlier and read later, the
    // upper one.
    EXPECT_GE(r.seconds, 0.3);
    EXPECT_LE(r.seconds, outside.count());
}

// Other threads keep SIGPIPE as they have it while runProcess feeds a child
// that stops reading; the signal of its own write reaches nobody.
std::atomic<int> sigpipesCaught{0};
TEST(RunProcess, ItsBrokenPipesLeaveSigpipeToOtherThreads) {
    struct sigaction counting {
    }, previous{};
    // The handler belongs to the whole process and counts a SIGPIPE whichever thread receives it.
    counting.sa_handler = [](int) { ++sigpipesCaught; };
    ASSERT_EQ(::sigaction(SIGPIPE, &counting, &previous), 0);
    std::atomic<bool> done{false};
    int writes = 0;
    std::thread other([&] {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ::close(fds[0]);
        while (!done) {
            // With the read end closed, each write raises SIGPIPE in this thread and then fails
            // with EPIPE, so this thread alone should account for one caught signal per counted
            // write.
            if (::write(fds[1], "x", 1) < 0 && errno == EPIPE) ++writes;
            std::this_thread::yield();
        }
        ::close(fds[1]);
    });
    ProcessOptions options;
    options.input = std::string(1 << 20, 'x');
    // The child exits without reading, and the input is larger than the pipe, so runProcess meets
    // a broken pipe in each of the 20 rounds.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(shell("exec sleep 0.01", options).exitStatus, 0);
    done = true;
    other.join();
    ::sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_GT(writes, 0);
    // A signal leaked from runProcess would make the count larger than writes; ignoring SIGPIPE
    // for the whole process meanwhile would make it smaller. writes can be a plain int because it
    // is read after the join.
    EXPECT_EQ(sigpipesCaught.load(), writes);
}

TEST(RunForked, ABodyIsRunLikeAProgramAndBoundedLikeOne) {
    ProcessResult r = runForked([] {
        // No newline or flush follows, so the text arrives only if the child's buffered streams
        // are flushed when the body returns.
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
    // The body handles no signals, so SIGTERM is enough to end it and SIGKILL is not needed.
    EXPECT_EQ(hung.signal, SIGTERM);
    EXPECT_LT(hung.seconds, 5);
}

// Field `index` (1-based, as proc(5) counts) of /proc/PID/stat.
long statField(pid_t pid, int index) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself hold spaces or a ')', so the text is cut after the last
    // one. What remains starts at field 3. The process must not have been reaped, or there is no
    // file to read.
    std::istringstream rest(text.substr(text.rfind(')') + 2));  // after the command's name
    std::string field;
    // Each round overwrites field and the last one stays: for index 5 the loop reads fields 3, 4
    // and 5.
    for (int i = 3; i <= index; ++i) rest >> field;
    return std::stol(field);
}

// Reading ends when every copy of the write end is closed, so a caller closes its own copy first
// or waits here forever.
std::string readToEnd(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    return text;
}

// A pipe whose ends close with the scope. O_CLOEXEC keeps a started program from inheriting stray
// copies, which would hold back the end of file that readToEnd waits for.
struct OwnPipe {
    int fd[2] = {-1, -1};
    OwnPipe() { EXPECT_EQ(::pipe2(fd, O_CLOEXEC), 0); }
    ~OwnPipe() {
        closeWrite();
        ::close(fd[0]);
    }
    void closeWrite() {
        if (fd[1] >= 0) ::close(fd[1]);
        // Marks the end as closed, so the destructor's second call does not close a descriptor
        // number that has been reused since.
        fd[1] = -1;
    }
};

// Polls for up to 500 times 20 ms, 10 s in all, since an orphan stays visible until init has
// reaped it.
bool goneSoon(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (::kill(pid, 0) != 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(Spawn, ReturnsAtOnceAndTheChildIsWaitedForOrSignalled) {
    Child child = spawn({"/bin/sleep", "30"});
    ASSERT_TRUE(child.running());
    // A wait of zero takes one look and comes back empty while the child still runs.
    EXPECT_FALSE(child.waitFor(std::chrono::milliseconds(0)));
    EXPECT_TRUE(child.running());
    child.signal(SIGTERM);
    std::optional<Exit> exit = child.waitFor(std::chrono::minutes(1));
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, -1);
    EXPECT_EQ(exit->signal, SIGTERM);
    EXPECT_FALSE(child.running());
    child.signal(SIGKILL);  // reaped: nothing to signal, no other process hit

    Exit three = spawn({"/bin/sh", "-c", "exit 3"}).wait();
    EXPECT_EQ(three.status, 3);
    EXPECT_EQ(three.signal, 0);
}

TEST(Spawn, DescriptorsEnvironmentAndAMissingProgram) {
    OwnPipe in, out;
    // Five bytes fit in the pipe, so writing before there is a reader does not block. Closing the
    // write end then lets cat finish.
    ASSERT_EQ(::write(in.fd[1], "input", 5), 5);
    in.closeWrite();
    ::setenv("QUINTORA_SPAWN_TEST", "inherited", 1);
    SpawnOptions options;
    options.in = in.fd[0];
    options.out = out.fd[1];
    // Both streams share one pipe, and the shell runs cat before printf, which fixes the order of
    // "input given".
    options.err = out.fd[1];
    options.extraEnv = {"QUINTORA_SPAWN_TEST=given"};
    Child child =
        spawn({"/bin/sh", "-c", "cat; printf \" %s\" \"$QUINTORA_SPAWN_TEST\" >&2"}, options);
    out.closeWrite();
    EXPECT_EQ(readToEnd(out.fd[0]), "input given");
    EXPECT_EQ(child.wait().status, 0);
    // extraEnv still holds its entry from above, so env must print that single line and nothing
    // inherited.
    options.onlyExtraEnv = true;
    OwnPipe alone;
    options.in = -1;
    options.out = options.err = alone.fd[1];
    Child bare = spawn({"/usr/bin/env"}, options);
    alone.closeWrite();
    EXPECT_EQ(readToEnd(alone.fd[0]), "QUINTORA_SPAWN_TEST=given\n");
    EXPECT_EQ(bare.wait().status, 0);
    ::unsetenv("QUINTORA_SPAWN_TEST");
    // Without descriptors the child reads and writes /dev/null.
    EXPECT_EQ(spawn({"/bin/sh", "-c", "test \"$(cat)\" = '' && echo lost"}).wait().status, 0);

    try {
        spawn({"/nonexistent/program"});
        ADD_FAILURE() << "no exception";
    } catch (const std::system_error& e) {
        // The error of the failed start reaches the caller with its errno and the program's name.
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("/nonexistent/program"), std::string::npos);
    }
}

// A child that is not waited for goes with its owner, and so does its group.
TEST(Spawn, TheOwnerEndsAndReapsTheChildAndItsGroup) {
    OwnPipe out;
    SpawnOptions options;
    options.out = out.fd[1];
    // The background sleep joins the shell's group, so ending the group reaches a process that the
    // Child itself does not know.
    options.ownGroup = true;
    pid_t shell = -1, sleeper = -1;
    {
        Child child = spawn({"/bin/sh", "-c", "sleep 30 & echo $!; wait; echo survived"}, options);
        out.closeWrite();
        char line[32] = {};
        // Blocks until the shell has printed the id, so the sleep exists before the owner goes.
        // One byte is left for the terminating zero.
        ASSERT_GT(::read(out.fd[0], line, sizeof line - 1), 0);
        sleeper = std::atoi(line);
        ASSERT_GT(sleeper, 0);
        Child owner = std::move(child);  // whoever holds it last owns it
        EXPECT_FALSE(child.running());
        shell = owner.pid();
    }
    errno = 0;
    EXPECT_EQ(::waitpid(shell, nullptr, WNOHANG), -1);  // reaped already
    EXPECT_EQ(errno, ECHILD);
    // The sleep holds the write end too, so end of file also means that both processes have let go
    // of it.
    EXPECT_EQ(readToEnd(out.fd[0]), "");  // the shell was killed, not waited for
    EXPECT_TRUE(goneSoon(sleeper));       // ended with its group, reaped by init
}

TEST(Spawn, GroupAndSessionOfItsOwn) {
    const long ourSession = statField(::getpid(), 6);
    SpawnOptions group;
    group.ownGroup = true;
    Child grouped = spawn({"/bin/sleep", "30"}, group);
    // Field 5 is the process group and field 6 the session. The leader of either has its own
    // process id there.
    EXPECT_EQ(statField(grouped.pid(), 5), grouped.pid());
    EXPECT_EQ(statField(grouped.pid(), 6), ourSession);
    SpawnOptions session;
    session.ownSession = true;
    Child alone = spawn({"/bin/sleep", "30"}, session);
    EXPECT_EQ(statField(alone.pid(), 5), alone.pid());
    EXPECT_EQ(statField(alone.pid(), 6), alone.pid());
    Child plain = spawn({"/bin/sleep", "30"});
    // Without options the child stays in the group of its starter.
    EXPECT_EQ(statField(plain.pid(), 5), statField(::getpid(), 5));
}

// A child starts with SIGPIPE at its default and nothing blocked, whatever
// the thread that started it ignores or blocks.
TEST(Spawn, TheChildStartsWithDefaultSignals) {
    struct sigaction ignore {
    }, previous{};
    // An ignored signal and a blocked one both carry over into a started program, so spawn has to
    // reset them.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, &old);
    OwnPipe out;
    SpawnOptions options;
    options.out = out.fd[1];
    Child child = spawn({"/bin/cat", "/proc/self/status"}, options);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);
    out.closeWrite();
    std::istringstream status(readToEnd(out.fd[0]));
    EXPECT_EQ(child.wait().status, 0);
    std::map<std::string, unsigned long long> masks;
    for (std::string line; std::getline(status, line);) {
        for (const char* name : {"SigBlk:", "SigIgn:"}) {
            // Both names are 7 characters long, so the hexadecimal mask starts at position 7,
            // after a tab that stoull skips.
            if (line.starts_with(name)) masks[name] = std::stoull(line.substr(7), nullptr, 16);
        }
    }
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_EQ(masks["SigBlk:"], 0u);
    // Signal n is bit n - 1, so SIGPIPE, 13, is bit 12. Other ignored signals are left out of the
    // check.
    EXPECT_EQ(masks["SigIgn:"] & (1ull << (SIGPIPE - 1)), 0u);
}

// SIGKILL reaches a child that asked for it when the thread that started it
// ends, with no destructor run: what a crashed test leaves behind goes too.
TEST(Spawn, AChildCanEndWithTheThreadThatStartedIt) {
    SpawnOptions options;
    options.endsWithStarter = true;
    // Lives outside the thread, so the thread's end runs no destructor that could kill the child
    // instead.
    Child child;
    std::thread starter([&] { child = spawn({"/bin/sleep", "30"}, options); });
    starter.join();
    std::optional<Exit> exit = child.waitFor(std::chrono::minutes(1));
    ASSERT_TRUE(exit);
    // Left alone, the sleep would end by itself after 30 s, within the minute waited, but with no
    // signal.
    EXPECT_EQ(exit->signal, SIGKILL);
}

}  // namespace
}  // namespace quintora::platform
