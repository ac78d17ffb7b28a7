#pragma once
// Long-running tools started by a test (test code only): a server such as
// Prometheus, nginx or sshd on a free port of 127.0.0.x, its output in a file
// of the test's folder, stopped with everything it started on every path.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace quintora::testkit {

// A TCP port of `address` that was free a moment ago. Whoever binds it may
// lose a race to another process: start again with a new one when that happens.
int freePort(const std::string& address = "127.0.0.1");

// Whether something accepts TCP connections on address:port now.
bool acceptsConnections(const std::string& address, int port);

// A port of `address` that takes TCP connections and never says a word: a
// host whose sshd hangs, or a firewall that holds connections open. The
// kernel completes each handshake from the listen queue; nothing reads.
class SilentListener {
public:
    // Throws std::system_error when it cannot listen.
    explicit SilentListener(const std::string& address);
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Calls `done` every 50 ms until it returns true or `limit` has passed; its
// last answer. For waiting on another process, never for timing one.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The command in a mount namespace of its own over a fresh, empty /run, as
// root: tools that insist on writing there (sshd's /run/sshd,
// systemd-analyze's unit-load stamp) never touch the machine's.
std::vector<std::string> withPrivateRun(const std::vector<std::string>& argv);

class Daemon {
public:
    // Starts argv[0] (a path) with stdin from /dev/null and both output
    // streams into `logPath`, in a process group of its own. It gets SIGKILL
    // when the thread that started it ends, so it never outlives a crashed test.
    // Destroyed, it sends SIGKILL to its group and reaps it (platform::Child).
    // Throws std::system_error when it cannot be started.
    Daemon(const std::vector<std::string>& argv, std::string logPath);
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    std::string log() const;  // what it printed so far
    bool running();           // false once it exited (and then it is reaped)

private:
    platform::Child child_;
    std::string logPath_;
};

// A server started on a free port of `address`: argvFor(port) is its command
// line, ready(port) tells when it answers. When it exits before that (another
// process took the port in between) it is started again on another port, up
// to five times. Throws std::runtime_error with its log when it never answers
// within `limit`.
struct Started {
    std::unique_ptr<Daemon> daemon;
    int port = 0;
};
Started startOnFreePort(const std::function<std::vector<std::string>(int port)>& argvFor,
                        const std::string& logPath, const std::function<bool(int port)>& ready,
                        std::chrono::milliseconds limit = std::chrono::seconds(30),
                        const std::string& address = "127.0.0.1");

}  // namespace quintora::testkit
