#pragma once
// Starting a program without a shell and collecting what it prints.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quintora::platform {

// How a bounded child's run came to an end (see ProcessOptions).
enum class Ending {
    exited,          // it ended by itself: see exitStatus and signal
    timedOut,        // it was still running at the time limit
    outputExceeded,  // it wrote more than the output limit
    leftOpen,        // it exited, but a process it started kept its output open
    stopped,         // the stop descriptor became readable
};

struct ProcessResult {
    int exitStatus = -1;  // the exit status, or -1 when the child was killed by a signal
    int signal = 0;       // the signal that ended the child, else 0
    std::string out;      // everything written to standard output
    std::string err;      // everything written to standard error
    Ending ending = Ending::exited;
    double seconds = 0;  // from the start to the child's exit (or to its ending)
};

struct ProcessOptions {
    std::optional<std::string> input;   // fed to standard input, then closed; else /dev/null
    std::vector<std::string> extraEnv;  // NAME=VALUE entries added to this process's environment

    // Bounds for a child that may misbehave, all off by default. With any of
    // them set the child runs in a process group of its own, so that ending it
    // ends whatever it started too: the group gets SIGTERM, SIGKILL after a
    // grace of two seconds, and the child is reaped. A terminal's Ctrl-C then
    // reaches only the caller, which passes it on through stopFd.
    std::optional<std::chrono::milliseconds> timeLimit;
    std::size_t outputLimit = 0;  // bytes of both streams together; 0: unbounded
    int stopFd = -1;              // once readable, the child is ended (Ending::stopped)

    bool bounded() const { return timeLimit.has_value() || outputLimit > 0 || stopFd >= 0; }
};

// Starts argv[0] (a path, not searched in PATH) with posix_spawn and waits for it,
// reading both output streams as they come so neither pipe can fill and stall the
// child. Throws std::system_error when the program cannot be started. A bounded
// child is waited for only until it exits: when something it started still
// holds its output open a second later, that is ended too (Ending::leftOpen).
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Runs body in a forked copy of this process, under the same options (but no
// extraEnv), as if it were a program: what it writes to standard
// output and error is collected, its return value is the exit status. For
// work that may hang, crash or leave threads behind (a driver's set-up), kept
// out of this process. Call it while this process has one thread only.
ProcessResult runForked(const std::function<int()>& body, const ProcessOptions& options = {});

}  // namespace quintora::platform
