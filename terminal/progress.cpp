#include "terminal/progress.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "terminal/format.h"
#include "terminal/sink.h"

namespace quintora::terminal {
namespace {

// Carriage return and "erase to end of line": the line is rewritten in place.
constexpr const char* kClearLine = "\r\033[K";

}  // namespace

std::string progressText(const std::string& step, double elapsedSeconds, double leftSeconds,
                         double settleSeconds, double mostLeftSeconds) {
    std::string text = step + ", " + formatDuration(elapsedSeconds) + " elapsed";
    if (settleSeconds >= 1) text += ", " + formatDuration(settleSeconds) + " settling";
    text += ", about " + formatDuration(leftSeconds) + " left";
    if (std::lround(mostLeftSeconds) > std::lround(leftSeconds)) {
        text += ", up to " + formatDuration(mostLeftSeconds) + " with re-runs";
    }
    return text;
}

ProgressLine::ProgressLine(std::ostream& out, std::optional<std::size_t> width)
    : out_(out), width_(width), thread_([this] { loop(); }) {}

ProgressLine::~ProgressLine() {
    stop();
}

void ProgressLine::update(const ProgressStep& step) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    text_ = step.measurement;
    if (step.measurements > 0) {
        text_ +=
            " (" + std::to_string(step.position) + " of " + std::to_string(step.measurements) + ")";
    }
    text_ += step.rerun ? ": re-run " + std::to_string(step.run)
                        : ": run " + std::to_string(step.run) + " of " + std::to_string(step.runs);
    estimate_ = step.estimateLeftSeconds;
    most_ = step.mostLeftSeconds;
    settle_ = step.settleSeconds;
    updated_ = Clock::now();
    draw();
}

void ProgressLine::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        if (shown_) {
            writeControl(out_, kClearLine);
            out_ << std::flush;
        }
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
    std::string text = progressText(text_, elapsed, std::max(0.0, estimate_ - sinceUpdate), settle_,
                                    std::max(0.0, most_ - sinceUpdate));
    // The last column stays free: some terminals wrap as soon as it is written.
    if (width_ && *width_ > 1 && text.size() >= *width_) text.resize(*width_ - 1);
    writeControl(out_, kClearLine);
    out_ << text << std::flush;
    shown_ = true;
}

}  // namespace quintora::terminal
