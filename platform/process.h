#pragma once
// Starting a program without a shell: spawn for a child the caller looks after,
// runProcess for one that runs to its end while what it prints is collected.
// Failures throw std::system_error.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quintora::platform {

// How a child ended.
struct Exit {
    int status = -1;  // its exit status, or -1 when a signal ended it
    int signal = 0;   // the signal that ended it, else 0
};

struct SpawnOptions {
    // Descriptors the child gets as its standard input, output and error; -1:
    // /dev/null. The caller keeps (and closes) its own copies.
    int in = -1, out = -1, err = -1;
    std::vector<std::string> extraEnv;  // NAME=VALUE entries replacing this process's
    bool onlyExtraEnv = false;          // extraEnv is all the child gets: nothing inherited

    // A process group of its own, so that Child::signal reaches what it starts
    // too; it starts with SIGINT and SIGTERM at their defaults (an ignored
    // SIGTERM would defeat the ending) and no signal blocked.
    bool ownGroup = false;
    // A session of its own: it outlives signals to this process's group and
    // terminal (a clean-up that must run after this process is gone).
    bool ownSession = false;
    // SIGKILL when the thread that started it ends, however it ends, so that no
    // server outlives a test that crashed.
    bool endsWithStarter = false;
    // A Landlock ruleset (writeOnlyBeneathRuleset) the child applies to itself
    // just before exec, so that nothing the program does can write elsewhere;
    // -1: none. The caller keeps (and closes) it. A child that cannot apply it
    // does not start (spawn throws).
    int confinement = -1;
};

// A started child, owned. Unless it has been waited for, the destructor sends
// it SIGKILL (its group too, when it leads one) and reaps it, so that none is
// left running or unreaped on any path out of the caller.
class Child {
public:
    Child() = default;
    // Takes over a child this process started otherwise (fork).
    Child(pid_t pid, bool leadsGroup) : pid_(pid), leadsGroup_(leadsGroup) {}
    ~Child();
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;

    pid_t pid() const { return pid_; }         // -1 once reaped
    bool running() const { return pid_ > 0; }  // not yet reaped
    // To the child, or to its group when it leads one; nothing once reaped (an
    // unreaped child keeps its ids reserved, so no other process can be hit).
    void signal(int signal) const;
    Exit wait();
    // Waits at most `limit`; nothing when the child is still running then.
    std::optional<Exit> waitFor(std::chrono::milliseconds limit);

private:
    void reset() noexcept;
    pid_t pid_ = -1;
    bool leadsGroup_ = false;
};

// Starts argv[0] (a path, not searched in PATH) and returns at once. Every child
// starts with SIGPIPE at its default, whatever this process does with it.
// Throws std::system_error when the program cannot be started.
Child spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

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
    int confinement = -1;         // as SpawnOptions::confinement

    bool bounded() const { return timeLimit.has_value() || outputLimit > 0 || stopFd >= 0; }
};

// Starts argv[0] as spawn does and waits for it, reading both output streams as they come so
// neither pipe can fill and stall the child. Throws std::system_error when the program cannot be
// started. A bounded child is waited for only until it exits: when something it started still holds
// its output open a second later, that is ended too (Ending::leftOpen). A child
// that stops reading its input makes the write fail, not raise SIGPIPE: the
// signal is blocked in the calling thread alone for the write, so any number
// of threads may call this, and SIGPIPE stays as the process has it.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Runs body in a forked copy of this process, under the same options (but no
// extraEnv), as if it were a program: what it writes to standard
// output and error is collected, its return value is the exit status. For
// work that may hang, crash or leave threads behind (a driver's set-up), kept
// out of this process. Call it while this process has one thread only.
ProcessResult runForked(const std::function<int()>& body, const ProcessOptions& options = {});

}  // namespace quintora::platform
