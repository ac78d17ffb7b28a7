#include "disktest/signal_cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace quintora::disktest {
namespace {

// Every signal whose default action ends the process and that someone may
// send: SIGKILL cannot be caught, and a crash's own signals are left alone.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// What the handler may read: lock-free atomics only.
struct Slot {
    std::atomic<bool> taken{false};
    std::atomic<const char*> file{nullptr};
    std::atomic<const char*> dir{nullptr};
};
static_assert(std::atomic<const char*>::is_always_lock_free);

Slot slots[SignalCleanup::kMaxRuns];

// Guards the installing and restoring, never taken by the handler.
std::mutex installMutex;
int activeRuns = 0;
struct sigaction previous[kSignalCount];
bool installed[kSignalCount];

extern "C" void removeAndReraise(int signal) {
    const int savedErrno = errno;
    for (Slot& slot : slots) {
        if (const char* file = slot.file.load()) unlink(file);
        if (const char* dir = slot.dir.load()) rmdir(dir);
    }
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(signal, &defaultAction, nullptr);
    // Blocked while this handler runs: delivered, with the default action, as
    // soon as it returns.
    raise(signal);
    errno = savedErrno;
}

void install() {
    struct sigaction action {};
    action.sa_handler = removeAndReraise;
    sigemptyset(&action.sa_mask);
    // One signal's cleanup is not cut short by another of them.
    for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
    for (int i = 0; i < kSignalCount; ++i) {
        installed[i] = false;
        if (sigaction(kSignals[i], nullptr, &previous[i]) != 0) continue;
        if (previous[i].sa_handler == SIG_IGN) continue;
        installed[i] = sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

void restore() {
    for (int i = 0; i < kSignalCount; ++i) {
        if (installed[i]) sigaction(kSignals[i], &previous[i], nullptr);
    }
}

}  // namespace

SignalCleanup::SignalCleanup() : slot_(-1) {
    for (int i = 0; i < kMaxRuns && slot_ < 0; ++i) {
        bool expected = false;
        if (slots[i].taken.compare_exchange_strong(expected, true)) slot_ = i;
    }
    std::lock_guard lock(installMutex);
    if (activeRuns++ == 0) install();
}

SignalCleanup::~SignalCleanup() {
    {
        std::lock_guard lock(installMutex);
        if (--activeRuns == 0) restore();
    }
    if (slot_ < 0) return;
    slots[slot_].file = nullptr;
    slots[slot_].dir = nullptr;
    slots[slot_].taken = false;
}

void SignalCleanup::holdFile(const char* name) {
    if (slot_ >= 0) slots[slot_].file = name;
}

void SignalCleanup::holdDir(const char* name) {
    if (slot_ >= 0) slots[slot_].dir = name;
}

}  // namespace quintora::disktest
