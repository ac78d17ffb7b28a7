/*
 * A signal handler notes the first stop signal in a process-wide flag and writes a byte to a pipe,
 * which callers poll through fd(). Nothing here reads that byte, so the pipe stays readable from
 * then on. The constructor opens the pipe before it installs handlers, and the destructor restores
 * the old handlers before it closes it, so the handler has a pipe to write to. quietThread and
 * ignoreBrokenPipes use none of this state.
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

volatile sig_atomic_t gReceived = 0;
int gPipe[2] = {-1, -1};
bool gInstalled[NSIG] = {};
struct sigaction gPrevious[NSIG];

// Async-signal-safe: one write to a non-blocking pipe, errno kept.
void onSignal(int signal) {
    const int saved = errno;
    if (gReceived == 0) gReceived = signal;
    const char byte = 1;
    // A full pipe fails with EAGAIN, which loses nothing: it is readable already.
    [[maybe_unused]] ssize_t n = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

const std::vector<int>& stopSignals() {
    static const std::vector<int> signals = [] {
        std::vector<int> all = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT};
        // SIGRTMIN is the first one the C library leaves to programs.
        for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) all.push_back(s);
        return all;
    }();
    return signals;
}

StopSignals::StopSignals() {
    // The read end doubles as the mark of a live instance: -1 means none.
    if (gPipe[0] >= 0) throw std::logic_error("StopSignals: one is already installed");
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    // Cleared before the first handler goes in, or a signal arriving early would be wiped out.
    gReceived = 0;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // While one is handled the others wait, so the first is the one noted.
    for (int s : stopSignals()) sigaddset(&action.sa_mask, s);
    for (int s : stopSignals()) {
        ::sigaction(s, nullptr, &gPrevious[s]);
        // The destructor restores only what is flagged here.
        gInstalled[s] = gPrevious[s].sa_handler != SIG_IGN;
        if (gInstalled[s]) ::sigaction(s, &action, nullptr);
    }
}

StopSignals::~StopSignals() {
    for (int s : stopSignals()) {
        if (gInstalled[s]) ::sigaction(s, &gPrevious[s], nullptr);
        gInstalled[s] = false;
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
        // Whole milliseconds, rounded down: 0.4 ms left counts as 0 and ends the sleep.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        // A signal landing after the check of requested() has put its byte in the pipe, so poll
        // returns at once.
        pollfd p{gPipe[0], POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
    return false;
}

void ignoreBrokenPipes() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace quintora::platform

namespace quintora::platform {

std::thread quietThread(std::function<void()> body) {
    // A new thread starts with its creator's mask: every signal blocked for
    // the moment it is made, then the creator's mask again.
    sigset_t all, previous;
    sigfillset(&all);
    if (int rc = pthread_sigmask(SIG_BLOCK, &all, &previous); rc != 0) {
        throw std::system_error(rc, std::generic_category(), "cannot block signals");
    }
    // Runs once the returned thread is made, and also when making it throws.
    struct Restore {
        const sigset_t& mask;
        ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restore{previous};
    return std::thread(std::move(body));
}

}  // namespace quintora::platform
