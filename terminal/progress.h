#pragma once
// One line on a terminal that tells how a run goes: which measurement of how
// many, its run (and whether it is a re-run), the time elapsed and an estimate
// of what is left. It is redrawn once a second from a thread of its own that
// otherwise sleeps.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quintora::terminal {

// Where a run stands as it starts; the runner's report of it, field by field.
struct ProgressState {
    std::string measurement;    // "cpu.int"
    int measurementNumber = 0;  // 1-based
    int measurements = 0;
    int run = 0;             // 1-based
    bool rerun = false;      // beyond the runs asked for
    double leftSeconds = 0;  // this run and every later one, as planned now
    double mostSeconds = 0;  // with every re-run that may still come
};

// The line for a state: "measurement 2 of 5, cpu.int run 3 (re-run), 0:41
// elapsed, about 1:55 left (at most 3:10)"; the bound only where re-runs may
// still come. Both estimates count down by sinceStart's share.
std::string progressText(const ProgressState& state, double elapsedSeconds,
                         double sinceStartSeconds);

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;

    // Draws on out (a terminal: the line is rewritten in place) until stop(),
    // cut to width so that the terminal never wraps it; now is the clock the
    // times are read from.
    explicit ProgressLine(std::ostream& out, std::optional<std::size_t> width = std::nullopt,
                          std::function<Clock::time_point()> now = Clock::now);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // A run starts.
    void update(const ProgressState& state);
    // Clears the line and ends the thread; nothing is drawn afterwards.
    void stop();

private:
    void loop();
    // With mutex_ held; unless always, only when the text changed.
    void draw(bool always);

    std::ostream& out_;
    std::optional<std::size_t> width_;
    std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool shown_ = false;
    Clock::time_point started_;
    Clock::time_point updated_;
    std::optional<ProgressState> state_;
    std::string shownText_;
    std::thread thread_;
};

}  // namespace quintora::terminal
