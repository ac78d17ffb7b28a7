#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <system_error>

#include "platform/io.h"
#include "platform/linux.h"

extern char** environ;

namespace quintora::platform {
namespace {

[[noreturn]] void fail(const std::string& what, int error = errno) {
    throw std::system_error(error, std::generic_category(), what);
}

// Owns the two ends of a pipe; both are close-on-exec so that no child inherits
// a stray copy that would keep another child's pipe open.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        if (closeOnExecPipe(fd) != 0) fail("pipe2");
    }
    ~Pipe() {
        closeEnd(0);
        closeEnd(1);
    }
    void closeEnd(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
};

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    void dup(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }
    void openNull(int to) {
        posix_spawn_file_actions_addopen(&actions_, to, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// A bounded child leads a process group of its own, starts with SIGINT, SIGTERM
// and SIGPIPE at their defaults (an ignored SIGTERM would defeat the ending)
// and with no signal blocked.
class SpawnAttributes {
public:
    explicit SpawnAttributes(bool ownGroup) {
        posix_spawnattr_init(&attributes_);
        if (!ownGroup) return;
        sigset_t defaults, none;
        sigemptyset(&defaults);
        for (int s : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, s);
        sigemptyset(&none);
        posix_spawnattr_setpgroup(&attributes_, 0);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setflags(
            &attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

std::string_view nameOf(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

// This process's environment with the extra entries replacing any of the same
// name: the first entry of a name is the one a child's getenv finds.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> env(extra.begin(), extra.end());
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = std::any_of(extra.begin(), extra.end(),
                                    [e](const std::string& x) { return nameOf(x) == nameOf(*e); });
        if (!replaced) env.emplace_back(*e);
    }
    return env;
}

using Clock = std::chrono::steady_clock;

// Waits for the child unless told it is done; on an early way out (an exception
// while pumping) the child (and its group, when it leads one) is killed first,
// so none is left unreaped.
class Child {
public:
    Child(pid_t pid, bool ownGroup) : pid_(pid), ownGroup_(ownGroup) {}
    ~Child() {
        if (pid_ < 0) return;
        kill(SIGKILL);
        int ignored = 0;
        retryOnEintr([&] { return ::waitpid(pid_, &ignored, 0); });
    }
    // Only before wait(): an unreaped child keeps its process group id reserved,
    // so a signal to the group cannot reach processes of a later group.
    void kill(int signal) const { ::kill(ownGroup_ ? -pid_ : pid_, signal); }
    int wait() {
        int status = 0;
        if (retryOnEintr([&] { return ::waitpid(pid_, &status, 0); }) < 0) fail("waitpid");
        pid_ = -1;
        return status;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
    bool ownGroup_;
};

// Tells when the child has exited without reaping it. The descriptor (a pidfd)
// lets poll wake at the exit; where the kernel has none, callers poll briefly.
class ExitWatch {
public:
    explicit ExitWatch(pid_t pid) : pid_(pid), fd_(exitDescriptor(pid)) {}
    ~ExitWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;
    int fd() const { return fd_; }
    bool exited() const {
        siginfo_t info{};
        return ::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid_;
    }

private:
    pid_t pid_;
    int fd_;
};

// A child that exits without reading its input must not kill us with SIGPIPE.
class SigpipeIgnored {
public:
    SigpipeIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &previous_);
    }
    ~SigpipeIgnored() { ::sigaction(SIGPIPE, &previous_, nullptr); }

private:
    struct sigaction previous_ {};
};

constexpr auto kExitGrace = std::chrono::milliseconds(1000);  // output left open after the exit
constexpr auto kTermGrace = std::chrono::milliseconds(2000);  // SIGTERM before SIGKILL
constexpr auto kNoPidfdTick = std::chrono::milliseconds(20);

int millisecondsUntil(Clock::time_point t) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left + 1, 0, 1 << 30));
}

// Moves data between the child's pipes and the strings. An unbounded child is
// pumped until both output pipes close; a bounded one until it has exited with
// its pipes closed or one of its bounds ends it, which is returned.
class Pump {
public:
    Pump(Pipe& in, Pipe& out, Pipe& err, std::string_view input, const ProcessOptions& options,
         const ExitWatch* watch, Clock::time_point start, ProcessResult& result)
        : in_(in),
          out_(out),
          err_(err),
          input_(input),
          options_(options),
          watch_(watch),
          result_(result),
          start_(start) {}

    Ending run() {
        if (input_.empty()) in_.closeEnd(1);
        std::optional<Clock::time_point> deadline;
        if (options_.timeLimit) deadline = start_ + *options_.timeLimit;
        while (true) {
            const bool open = out_.fd[0] >= 0 || err_.fd[0] >= 0;
            if (!watch_ && !open) return Ending::exited;
            if (watch_ && !exitedAt_ && watch_->exited()) exitedAt_ = Clock::now();
            if (exitedAt_ && !open) return Ending::exited;
            if (exitedAt_ && Clock::now() >= *exitedAt_ + kExitGrace) return Ending::leftOpen;
            if (deadline && Clock::now() >= *deadline) return Ending::timedOut;
            if (std::optional<Ending> e = step(wakeAt(deadline))) return *e;
        }
    }
    std::optional<Clock::time_point> exitedAt() const { return exitedAt_; }

    // After the child was told to go: keeps reading what it still says (its
    // last words explain its end) until it has exited or the time is up.
    void drainUntilExit(Clock::time_point until) {
        in_.closeEnd(1);
        const std::size_t bound = options_.outputLimit > 0 ? options_.outputLimit : SIZE_MAX;
        while (result_.out.size() + result_.err.size() <= bound) {
            const bool exited = watch_->exited();
            pollfd fds[3] = {{out_.fd[0], POLLIN, 0},
                             {err_.fd[0], POLLIN, 0},
                             {exited ? -1 : watch_->fd(), POLLIN, 0}};
            int timeout = exited ? 0 : millisecondsUntil(until);
            if (!exited && watch_->fd() < 0) timeout = std::min(timeout, int(kNoPidfdTick.count()));
            int ready = ::poll(fds, 3, timeout);
            if (ready < 0 && errno != EINTR) return;
            bool read = false;
            for (int i = 0; i < 2; ++i) {
                if (ready > 0 && fds[i].revents != 0) {
                    drain(i == 0 ? out_ : err_, i == 0 ? result_.out : result_.err);
                    read = true;
                }
            }
            if ((exited && !read) || Clock::now() >= until) return;
        }
    }

private:
    // How long poll may sleep: until the next point at which something is due.
    int wakeAt(std::optional<Clock::time_point> deadline) const {
        int timeout = -1;
        auto sooner = [&timeout](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };
        if (deadline) sooner(millisecondsUntil(*deadline));
        if (exitedAt_) sooner(millisecondsUntil(*exitedAt_ + kExitGrace));
        if (watch_ && watch_->fd() < 0) sooner(static_cast<int>(kNoPidfdTick.count()));
        return timeout;
    }

    std::optional<Ending> step(int timeout) {
        const int exitFd = watch_ && !exitedAt_ ? watch_->fd() : -1;
        pollfd fds[5] = {{out_.fd[0], POLLIN, 0},
                         {err_.fd[0], POLLIN, 0},
                         {in_.fd[1], POLLOUT, 0},
                         {options_.stopFd, POLLIN, 0},
                         {exitFd, POLLIN, 0}};
        if (::poll(fds, 5, timeout) < 0) {
            if (errno == EINTR) return std::nullopt;
            fail("poll");
        }
        if (fds[3].revents != 0) return Ending::stopped;
        if (fds[2].revents != 0) feedInput();
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents != 0)
                drain(i == 0 ? out_ : err_, i == 0 ? result_.out : result_.err);
        }
        if (options_.outputLimit > 0 &&
            result_.out.size() + result_.err.size() > options_.outputLimit) {
            return Ending::outputExceeded;
        }
        return std::nullopt;
    }

    // Non-blocking: a write larger than the pipe's free space must not stall us
    // while the child waits for its output to be drained.
    void feedInput() {
        ssize_t n = retryOnEintr(
            [&] { return ::write(in_.fd[1], input_.data() + written_, input_.size() - written_); });
        if (n > 0) written_ += static_cast<std::size_t>(n);
        bool again = n < 0 && errno == EAGAIN;
        if ((n < 0 && !again) || written_ == input_.size()) in_.closeEnd(1);
    }

    void drain(Pipe& p, std::string& into) {
        ssize_t n = retryOnEintr([&] { return ::read(p.fd[0], buffer_, sizeof buffer_); });
        if (n > 0) {
            into.append(buffer_, static_cast<std::size_t>(n));
        } else {
            p.closeEnd(0);
        }
    }

    Pipe& in_;
    Pipe& out_;
    Pipe& err_;
    std::string_view input_;
    const ProcessOptions& options_;
    const ExitWatch* watch_;
    ProcessResult& result_;
    Clock::time_point start_;
    std::optional<Clock::time_point> exitedAt_;
    std::size_t written_ = 0;
    char buffer_[65536];
};

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Pumps a started child's pipes within its bounds, ends it if it has to go,
// and reaps it.
ProcessResult supervise(pid_t pid, Pipe& in, Pipe& out, Pipe& err, const ProcessOptions& options,
                        Clock::time_point start) {
    const bool bounded = options.bounded();
    Child child(pid, bounded);
    std::optional<ExitWatch> watch;
    if (bounded) watch.emplace(pid);
    in.closeEnd(0);
    out.closeEnd(1);
    err.closeEnd(1);
    ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);

    ProcessResult result;
    const std::string input = options.input.value_or("");
    Pump pump(in, out, err, input, options, watch ? &*watch : nullptr, start, result);
    {
        SigpipeIgnored guard;
        result.ending = pump.run();
    }
    if (bounded) {
        // One that has to go gets SIGTERM first (the disk module removes its
        // file on it), SIGKILL for what is left after the grace.
        if (result.ending != Ending::exited) {
            child.kill(SIGTERM);
            pump.drainUntilExit(Clock::now() + kTermGrace);
        }
        // Whatever the child left running in its group goes with it.
        child.kill(SIGKILL);
    }
    int status = child.wait();
    result.seconds = secondsBetween(start, pump.exitedAt().value_or(Clock::now()));
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// The forked child's side: what SpawnActions and SpawnAttributes do for a
// spawned one, by hand.
void becomeChild(Pipe& in, Pipe& out, Pipe& err, const ProcessOptions& options) {
    if (options.bounded()) {
        ::setpgid(0, 0);
        for (int s : {SIGINT, SIGTERM, SIGPIPE}) ::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
    }
    const int input = options.input ? in.fd[0] : ::open("/dev/null", O_RDONLY);
    ::dup2(input, 0);
    ::dup2(out.fd[1], 1);
    ::dup2(err.fd[1], 2);
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    Pipe in, out, err;
    SpawnActions actions;
    if (options.input) {
        actions.dup(in.fd[0], 0);
    } else {
        actions.openNull(0);
    }
    actions.dup(out.fd[1], 1);
    actions.dup(err.fd[1], 2);
    SpawnAttributes attributes(options.bounded());

    std::vector<std::string> args = argv;
    std::vector<std::string> env = environmentWith(options.extraEnv);
    pid_t pid = 0;
    const auto start = Clock::now();
    int rc = ::posix_spawn(&pid, args.at(0).c_str(), actions.get(), attributes.get(),
                           pointers(args).data(), pointers(env).data());
    if (rc != 0) fail("cannot start " + args[0], rc);
    return supervise(pid, in, out, err, options, start);
}

ProcessResult runForked(const std::function<int()>& body, const ProcessOptions& options) {
    Pipe in, out, err;
    std::cout.flush();
    std::fflush(nullptr);  // nothing buffered may be written twice
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        becomeChild(in, out, err, options);
        int status = 1;
        try {
            status = body();
        } catch (...) {
        }
        std::cout.flush();
        std::fflush(nullptr);
        ::_exit(status);
    }
    if (options.bounded()) ::setpgid(pid, pid);  // as the child does: whichever runs first
    return supervise(pid, in, out, err, options, start);
}

}  // namespace quintora::platform
