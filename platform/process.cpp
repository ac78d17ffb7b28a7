#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <system_error>
#include <utility>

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

// Writes with SIGPIPE blocked in this thread alone: a child that exits without
// reading all its input makes the write fail with EPIPE, and the signal that
// raised is taken back before the mask is restored, so that neither this thread
// nor any other is ended by it, and no process-wide disposition changes.
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t n) {
    sigset_t pipe, old, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, &old);
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    const ssize_t n_written = retryOnEintr([&] { return ::write(fd, data, n); });
    const int error = errno;
    if (n_written < 0 && error == EPIPE && !pendingBefore) {
        const timespec now{};
        retryOnEintr([&] { return ::sigtimedwait(&pipe, nullptr, &now); });
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return n_written;
}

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
        ssize_t n =
            writeWithoutSigpipe(in_.fd[1], input_.data() + written_, input_.size() - written_);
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
ProcessResult supervise(Child& child, Pipe& in, Pipe& out, Pipe& err, const ProcessOptions& options,
                        Clock::time_point start) {
    const bool bounded = options.bounded();
    std::optional<ExitWatch> watch;
    if (bounded) watch.emplace(child.pid());
    in.closeEnd(0);
    out.closeEnd(1);
    err.closeEnd(1);
    ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);

    ProcessResult result;
    const std::string input = options.input.value_or("");
    Pump pump(in, out, err, input, options, watch ? &*watch : nullptr, start, result);
    result.ending = pump.run();
    if (bounded) {
        // One that has to go gets SIGTERM first (the disk module removes its
        // file on it), SIGKILL for what is left after the grace.
        if (result.ending != Ending::exited) {
            child.signal(SIGTERM);
            pump.drainUntilExit(Clock::now() + kTermGrace);
        }
        // Whatever the child left running in its group goes with it.
        child.signal(SIGKILL);
    }
    const Exit exit = child.wait();
    result.seconds = secondsBetween(start, pump.exitedAt().value_or(Clock::now()));
    result.exitStatus = exit.status;
    result.signal = exit.signal;
    return result;
}

// What a child needs between fork and exec (or before runForked's body),
// worked out before the fork: after it only async-signal-safe calls are made.
struct ChildSetup {
    int fds[3] = {-1, -1, -1};  // for standard input, output and error; -1: /dev/null
    bool ownGroup = false;
    bool ownSession = false;
    bool endsWithStarter = false;
    int confinement = -1;
    pid_t parent = ::getpid();
};

// The child's side; false (errno set) when a step failed.
bool becomeChild(const ChildSetup& setup) {
    if (setup.endsWithStarter) {
        if (endWithStartingThread() != 0) return false;
        if (::getppid() != setup.parent) return false;  // the starter is already gone
    }
    if (setup.ownSession && ::setsid() < 0) return false;
    if (!setup.ownSession && setup.ownGroup && ::setpgid(0, 0) != 0) return false;
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &defaults, nullptr);
    if (setup.ownGroup) {
        for (int s : {SIGINT, SIGTERM}) ::sigaction(s, &defaults, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Every source first moves above 2, so that none is overwritten by another's dup2.
    int moved[3];
    for (int i = 0; i < 3; ++i) {
        int from = setup.fds[i];
        if (from < 0) from = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        if (from < 0) return false;
        moved[i] = ::fcntl(from, F_DUPFD_CLOEXEC, 3);
        if (moved[i] < 0) return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (::dup2(moved[i], i) < 0) return false;
    }
    // Last, once /dev/null is open: the rules may forbid opening it for writing.
    return setup.confinement < 0 || restrictToRuleset(setup.confinement) == 0;
}

Exit exitOf(int status) {
    Exit e;
    if (WIFEXITED(status)) e.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
    return e;
}

}  // namespace

Child::~Child() {
    reset();
}

Child::Child(Child&& other) noexcept : pid_(other.pid_), leadsGroup_(other.leadsGroup_) {
    other.pid_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        reset();
        pid_ = std::exchange(other.pid_, -1);
        leadsGroup_ = other.leadsGroup_;
    }
    return *this;
}

void Child::reset() noexcept {
    if (pid_ < 0) return;
    signal(SIGKILL);
    int ignored = 0;
    retryOnEintr([&] { return ::waitpid(pid_, &ignored, 0); });
    pid_ = -1;
}

void Child::signal(int signal) const {
    if (pid_ > 0) ::kill(leadsGroup_ ? -pid_ : pid_, signal);
}

Exit Child::wait() {
    int status = 0;
    if (retryOnEintr([&] { return ::waitpid(pid_, &status, 0); }) < 0) fail("waitpid");
    pid_ = -1;
    return exitOf(status);
}

std::optional<Exit> Child::waitFor(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    ExitWatch watch(pid_);
    while (!watch.exited()) {
        if (Clock::now() >= until) return std::nullopt;
        int timeout = millisecondsUntil(until);
        if (watch.fd() < 0) timeout = std::min(timeout, int(kNoPidfdTick.count()));
        pollfd exitFd = {watch.fd(), POLLIN, 0};
        if (::poll(&exitFd, 1, timeout) < 0 && errno != EINTR) fail("poll");
    }
    return wait();
}

Child spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    ChildSetup setup;
    setup.fds[0] = options.in;
    setup.fds[1] = options.out;
    setup.fds[2] = options.err;
    setup.ownGroup = options.ownGroup;
    setup.ownSession = options.ownSession;
    setup.endsWithStarter = options.endsWithStarter;
    setup.confinement = options.confinement;
    std::vector<std::string> args = argv;
    std::vector<std::string> env =
        options.onlyExtraEnv ? options.extraEnv : environmentWith(options.extraEnv);
    std::vector<char*> argp = pointers(args), envp = pointers(env);
    // Closed by a successful exec; otherwise the child writes why it failed.
    Pipe report;
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        if (becomeChild(setup)) ::execve(argp[0], argp.data(), envp.data());
        const int error = errno;
        [[maybe_unused]] ssize_t ignored = ::write(report.fd[1], &error, sizeof error);
        ::_exit(127);
    }
    Child child(pid, options.ownGroup || options.ownSession);
    report.closeEnd(1);
    int error = 0;
    if (retryOnEintr([&] { return ::read(report.fd[0], &error, sizeof error); }) > 0) {
        child.wait();
        fail("cannot start " + args[0], error);
    }
    return child;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    Pipe in, out, err;
    SpawnOptions spawning;
    spawning.in = options.input ? in.fd[0] : -1;
    spawning.out = out.fd[1];
    spawning.err = err.fd[1];
    spawning.extraEnv = options.extraEnv;
    spawning.ownGroup = options.bounded();
    spawning.confinement = options.confinement;
    const auto start = Clock::now();
    Child child = spawn(argv, spawning);
    return supervise(child, in, out, err, options, start);
}

ProcessResult runForked(const std::function<int()>& body, const ProcessOptions& options) {
    Pipe in, out, err;
    ChildSetup setup;
    setup.fds[0] = options.input ? in.fd[0] : -1;
    setup.fds[1] = out.fd[1];
    setup.fds[2] = err.fd[1];
    setup.ownGroup = options.bounded();
    std::cout.flush();
    std::fflush(nullptr);  // nothing buffered may be written twice
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        int status = 1;
        if (becomeChild(setup)) {
            try {
                status = body();
            } catch (...) {
            }
        }
        std::cout.flush();
        std::fflush(nullptr);
        ::_exit(status);
    }
    if (setup.ownGroup) ::setpgid(pid, pid);  // as the child does: whichever runs first
    Child child(pid, setup.ownGroup);
    return supervise(child, in, out, err, options, start);
}

}  // namespace quintora::platform
