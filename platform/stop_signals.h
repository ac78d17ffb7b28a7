#pragma once
// Turning every signal that would end the process into a request to stop that
// a waiting loop sees. Failures throw std::system_error.

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace quintora::platform {

// The signals whose default action ends a process and which a process may
// catch, less the ones a fault raises (SIGSEGV and its kind: the program cannot
// go on after one) and SIGPIPE (a closed reader is a write error, see
// ignoreBrokenPipes): SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
// SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGPWR, SIGSTKFLT and
// the real-time signals.
const std::vector<int>& stopSignals();

// While one lives, none of stopSignals() ends the process: the first one is
// noted and fd() becomes readable (and stays so), so a poll on it wakes up and
// every later look sees it. A signal the process was started with ignored
// (as under nohup) stays ignored. The previous handlers come back when it
// goes; only one may live at a time.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    int fd() const;
    int received() const;  // the first signal that came, or 0
    bool requested() const { return received() != 0; }
    // Sleeps for the duration or until a signal comes; false when one came.
    bool sleepFor(std::chrono::milliseconds duration) const;
};

// Runs `body` on a thread that takes no signal, however early it starts: a
// signal meant for the thread that waits for it (a service's SIGTERM) would
// otherwise end the process when it lands on a helper started before that
// thread blocked it. The caller's own signal mask is left as it was.
std::thread quietThread(std::function<void()> body);

// Makes a write to a pipe or socket without a reader fail with EPIPE instead
// of ending the process, for good: whatever was measured is then still saved
// and the lost output reported. Children get SIGPIPE back (see spawn).
void ignoreBrokenPipes();

}  // namespace quintora::platform
