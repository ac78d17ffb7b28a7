#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// Waits for the child unless told it is done; on an early way out (an exception
// while pumping) the child is killed first, so none is left unreaped.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (pid_ < 0) return;
        ::kill(pid_, SIGKILL);
        int ignored = 0;
        retryOnEintr([&] { return ::waitpid(pid_, &ignored, 0); });
    }
    int wait() {
        int status = 0;
        if (retryOnEintr([&] { return ::waitpid(pid_, &status, 0); }) < 0) fail("waitpid");
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_;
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

// Moves data between the child's pipes and the strings until both output pipes close.
void pump(Pipe& in, Pipe& out, Pipe& err, std::string_view input, ProcessResult& result) {
    std::size_t written = 0;
    if (input.empty()) in.closeEnd(1);
    char buffer[65536];
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        pollfd fds[3] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}, {in.fd[1], POLLOUT, 0}};
        if (retryOnEintr([&] { return ::poll(fds, 3, -1); }) < 0) fail("poll");
        if (fds[2].revents != 0) {
            // Non-blocking: a write larger than the pipe's free space must not
            // stall us while the child waits for its output to be drained.
            ssize_t n = retryOnEintr(
                [&] { return ::write(in.fd[1], input.data() + written, input.size() - written); });
            if (n > 0) written += static_cast<std::size_t>(n);
            bool again = n < 0 && errno == EAGAIN;
            if ((n < 0 && !again) || written == input.size()) in.closeEnd(1);
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            Pipe& p = i == 0 ? out : err;
            ssize_t n = retryOnEintr([&] { return ::read(p.fd[0], buffer, sizeof buffer); });
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            } else {
                p.closeEnd(0);
            }
        }
    }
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

    std::vector<std::string> args = argv;
    std::vector<std::string> env = environmentWith(options.extraEnv);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, args.at(0).c_str(), actions.get(), nullptr, pointers(args).data(),
                           pointers(env).data());
    if (rc != 0) fail("cannot start " + args[0], rc);
    Child child(pid);
    in.closeEnd(0);
    out.closeEnd(1);
    err.closeEnd(1);
    ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);

    ProcessResult result;
    {
        SigpipeIgnored guard;
        pump(in, out, err, options.input.value_or(""), result);
    }
    int status = child.wait();
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace quintora::platform
