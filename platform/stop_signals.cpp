/*
 * Records the first SIGINT or SIGTERM in a global and wakes pollers through a pipe. The
 * constructor makes the pipe before it installs the handlers that write to it, and the destructor
 * undoes both in the opposite order. The state is global because a signal handler gets no object.
 */
#include "platform/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace quintora::platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

volatile sig_atomic_t gReceived = 0;
int gPipe[2] = {-1, -1};
bool gInstalled[2] = {false, false};
struct sigaction gPrevious[2];

// Async-signal-safe: one write to a non-blocking pipe, errno kept.
void onSignal(int signal) {
    const int saved = errno;
    if (gReceived == 0) gReceived = signal;
    const char byte = 1;
    // The result does not matter: a full pipe is already readable, which is what a poller waits
    // for.
    [[maybe_unused]] ssize_t n = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

StopSignals::StopSignals() {
    if (gPipe[0] >= 0) throw std::logic_error("StopSignals: one is already installed");
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    gReceived = 0;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 2; ++i) {
        ::sigaction(kSignals[i], nullptr, &gPrevious[i]);
        gInstalled[i] = gPrevious[i].sa_handler != SIG_IGN;
        if (gInstalled[i]) ::sigaction(kSignals[i], &action, nullptr);
    }
}

StopSignals::~StopSignals() {
    for (int i = 0; i < 2; ++i) {
        if (gInstalled[i]) ::sigaction(kSignals[i], &gPrevious[i], nullptr);
        gInstalled[i] = false;
    }
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

int StopSignals::fd() const {
    return gPipe[0];
}

int StopSignals::received() const {
    return gReceived;
}

bool StopSignals::sleepFor(std::chrono::milliseconds duration) const {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (!requested()) {
        // Rounds down, so less than a millisecond left counts as time up.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        // The byte is not read here, so a signal that comes between the check above and this poll
        // still wakes it at once.
        pollfd p{gPipe[0], POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
    return false;
}

}  // namespace quintora::platform
