#pragma once
// Turning SIGINT and SIGTERM into a request to stop that a waiting loop sees.
// Failures throw std::system_error.

#include <chrono>

namespace quintora::platform {

// While one lives, SIGINT and SIGTERM do not end the process: the first one is
// noted and fd() becomes readable (and stays so), so a poll on it wakes up and
// every later look sees it. A signal the process was started with ignored
// stays ignored. The previous handlers come back when it goes; only one may
// live at a time.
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

}  // namespace quintora::platform
