#include "terminal/progress.h"

#include <algorithm>
#include <ostream>

#include "terminal/format.h"

namespace quintora::terminal {
namespace {

// Carriage return and "erase to end of line": the line is rewritten in place.
constexpr const char* kClearLine = "\r\033[K";

}  // namespace

std::string progressText(const std::string& step, double elapsedSeconds, double leftSeconds) {
    return step + ", " + formatDuration(elapsedSeconds) + " elapsed, about " +
           formatDuration(leftSeconds) + " left";
}

ProgressLine::ProgressLine(std::ostream& out) : out_(out), thread_([this] { loop(); }) {}

ProgressLine::~ProgressLine() {
    stop();
}

void ProgressLine::update(const std::string& measurement, int run, int runs,
                          double estimateLeftSeconds) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    text_ = measurement + ": run " + std::to_string(run) + " of " + std::to_string(runs);
    estimate_ = estimateLeftSeconds;
    updated_ = Clock::now();
    draw();
}

void ProgressLine::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        if (shown_) out_ << kClearLine << std::flush;
    }
    wake_.notify_all();
    thread_.join();
}

void ProgressLine::loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, std::chrono::seconds(1));
        if (!stopping_ && !text_.empty()) draw();
    }
}

void ProgressLine::draw() {
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    const double sinceUpdate = std::chrono::duration<double>(now - updated_).count();
    out_ << kClearLine << progressText(text_, elapsed, std::max(0.0, estimate_ - sinceUpdate))
         << std::flush;
    shown_ = true;
}

}  // namespace quintora::terminal
