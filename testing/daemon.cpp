/*
 * Finds ports, starts servers on them and waits until they answer. startOnFreePort ties these
 * together: it takes a port from freePort, starts a Daemon that prints into a log file, and polls
 * with waitUntil until the server answers or exits. The port is released before the server binds
 * it, so an early exit leads to a new port, while a timeout throws at once. SilentListener,
 * acceptsConnections and withPrivateRun stand apart from that path.
 */
#include "testing/daemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "testing/scratch.h"

namespace quintora::testkit {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int freePort(const std::string& address) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    int rc = ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) == 1 ? 0 : -1;
    socklen_t len = sizeof addr;
    // sin_port is still 0 here, so the kernel picks the port and getsockname reads it back.
    if (rc == 0) rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc == 0) rc = ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // Saved before close, which may overwrite errno.
    int error = errno;
    ::close(fd);
    if (rc != 0) throw std::system_error(error, std::generic_category(), "bind " + address + ":0");
    return ntohs(addr.sin_port);
}

bool acceptsConnections(const std::string& address, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // A malformed address or a refused connection gives false. A completed handshake is enough for
    // true, so a SilentListener counts as accepting.
    bool ok = ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) == 1 &&
              ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

SilentListener::SilentListener(const std::string& address) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    socklen_t len = sizeof addr;
    // A queue long enough for every connection a test makes; none is accepted.
    int rc = ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) == 1 ? 0 : -1;
    if (rc == 0) rc = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc == 0) rc = ::listen(fd_, 64);
    if (rc == 0) rc = ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    // The destructor does not run for a constructor that throws, so the socket is closed here.
    if (rc != 0) {
        const int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::generic_category(), "listen on " + address + ":0");
    }
    port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() {
    ::close(fd_);
}

// The last "sh" becomes $0, so that "$@" starts at argv[0]. exec puts the command in the shell's
// place under the same process id, and && keeps it from running over the real /run when the mount
// fails.
std::vector<std::string> withPrivateRun(const std::vector<std::string>& argv) {
    std::vector<std::string> all = {"/usr/bin/unshare",
                                    "--mount",
                                    "--propagation",
                                    "private",
                                    "/bin/sh",
                                    "-c",
                                    "mount -t tmpfs -o mode=0755 tmpfs /run && exec \"$@\"",
                                    "sh"};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

// The condition is asked before the clock: a limit of 0 still asks once, and after the last sleep
// it is asked again before giving up.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

Daemon::Daemon(const std::vector<std::string>& argv, std::string logPath)
    : logPath_(std::move(logPath)) {
    // O_TRUNC empties the file at each start, so startOnFreePort reads a failed attempt's log
    // before the next one.
    int log = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) throw std::system_error(errno, std::generic_category(), "open " + logPath_);
    platform::SpawnOptions options;
    options.out = options.err = log;
    options.ownGroup = true;
    options.endsWithStarter = true;
    try {
        child_ = platform::spawn(argv, options);
    } catch (...) {
        ::close(log);
        throw;
    }
    ::close(log);
}

std::string Daemon::log() const {
    return contentOf(logPath_);
}

bool Daemon::running() {
    if (!child_.running()) return false;
    return !child_.waitFor(std::chrono::milliseconds(0));
}

Started startOnFreePort(const std::function<std::vector<std::string>(int port)>& argvFor,
                        const std::string& logPath, const std::function<bool(int port)>& ready,
                        std::chrono::milliseconds limit, const std::string& address) {
    std::string log;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Local to the attempt, so a server that failed is stopped before the next one starts.
        Started s;
        s.port = freePort(address);
        s.daemon = std::make_unique<Daemon>(argvFor(s.port), logPath);
        Daemon& d = *s.daemon;
        bool answered = waitUntil([&] { return !d.running() || ready(s.port); }, limit);
        // Asks again whether it runs: another process holding the port may have satisfied ready
        // while this server was exiting.
        if (answered && d.running()) return s;
        log = d.log();
        if (answered) continue;  // it ended: most likely the port was taken meanwhile
        throw std::runtime_error(argvFor(s.port)[0] + " did not answer on port " +
                                 std::to_string(s.port) + " in time:\n" + log);
    }
    // Port 0 serves just to get the program's name for the message, so argvFor must accept it.
    throw std::runtime_error(argvFor(0)[0] + " ended before it answered, five times:\n" + log);
}

}  // namespace quintora::testkit
