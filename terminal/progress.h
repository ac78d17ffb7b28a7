#pragma once
// One line on a terminal that tells how a run goes: the current measurement,
// run k of n, the time elapsed and an estimate of what is left. It is redrawn
// once a second from a thread of its own that otherwise sleeps.

#include <chrono>
#include <condition_variable>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>

namespace quintora::terminal {

class ProgressLine {
public:
    // Draws on out (a terminal: the line is rewritten in place) until stop().
    explicit ProgressLine(std::ostream& out);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // A run starts; estimateLeftSeconds covers it and every later run.
    void update(const std::string& measurement, int run, int runs, double estimateLeftSeconds);
    // Clears the line and ends the thread; nothing is drawn afterwards.
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    void loop();
    void draw();  // with mutex_ held

    std::ostream& out_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool shown_ = false;
    Clock::time_point started_ = Clock::now();
    Clock::time_point updated_ = started_;
    std::string text_;  // "cpu.int: run 2 of 3"
    double estimate_ = 0;
    std::thread thread_;
};

// The line for these figures: "cpu.int: run 2 of 3, 0:41 elapsed, about 1:55 left".
std::string progressText(const std::string& step, double elapsedSeconds, double leftSeconds);

}  // namespace quintora::terminal
