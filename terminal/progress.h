#pragma once
// One line on a terminal that tells how a run goes: the current measurement,
// run k of n, the time elapsed and an estimate of what is left. It is redrawn
// once a second from a thread of its own that otherwise sleeps.

#include <chrono>
#include <condition_variable>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quintora::terminal {

// What the line shows of the run about to start.
struct ProgressStep {
    std::string measurement;
    std::size_t position = 0, measurements = 0;  // "(2 of 7)"; left out when 0
    int run = 0, runs = 0;                       // "run 2 of 3"
    bool rerun = false;                          // "re-run 4" instead
    double settleSeconds = 0;                    // waiting for the machine so far
    double estimateLeftSeconds = 0;              // this run and every planned one after it
    double mostLeftSeconds = 0;                  // with the re-runs still possible
    std::string instead;  // said in place of the run count ("looking for a GPU")
};

class ProgressLine {
public:
    // Draws on out (a terminal: the line is rewritten in place) until stop(),
    // narrower than width so that the terminal never wraps it (fittedProgress).
    explicit ProgressLine(std::ostream& out, std::optional<std::size_t> width = std::nullopt);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // A run starts.
    void update(const ProgressStep& step);
    // Clears the line and ends the thread; nothing is drawn afterwards.
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    void loop();
    void draw();  // with mutex_ held

    std::ostream& out_;
    std::optional<std::size_t> width_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool shown_ = false;
    Clock::time_point started_ = Clock::now();
    Clock::time_point updated_ = started_;
    std::string text_;  // "cpu.int: run 2 of 3"
    double estimate_ = 0, most_ = 0, settle_ = 0;
    std::thread thread_;
};

// The line for these figures: "cpu.int: run 2 of 3, 0:41 elapsed, about 1:55 left",
// with ", 0:04 settling" after the elapsed time when the wait for the machine
// took a second or more, and ", up to 2:40 with re-runs" when those may add.
std::string progressText(const std::string& step, double elapsedSeconds, double leftSeconds,
                         double settleSeconds = 0, double mostLeftSeconds = 0);

// The line narrower than width: whole phrases are left out, the re-runs'
// bound first, then the settling, the elapsed time and the time left; only
// a step alone too wide is cut.
std::string fittedProgress(const std::string& step, double elapsedSeconds, double leftSeconds,
                           double settleSeconds, double mostLeftSeconds, std::size_t width);

}  // namespace quintora::terminal
