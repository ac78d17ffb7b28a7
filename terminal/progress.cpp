#include "terminal/progress.h"

#include <algorithm>
#include <ostream>

#include "terminal/format.h"

namespace quintora::terminal {
namespace {

// Carriage return and "erase to end of line": the line is rewritten in place.
constexpr const char* kClearLine = "\r\033[K";

}  // namespace

std::string progressText(const ProgressState& state, double elapsedSeconds,
                         double sinceStartSeconds) {
    const double left = std::max(0.0, state.leftSeconds - sinceStartSeconds);
    const double most = std::max(0.0, state.mostSeconds - sinceStartSeconds);
    std::string text = "measurement " + std::to_string(state.measurementNumber) + " of " +
                       std::to_string(state.measurements) + ", " + state.measurement + " run " +
                       std::to_string(state.run) + (state.rerun ? " (re-run)" : "") + ", " +
                       formatDuration(elapsedSeconds) + " elapsed, about " + formatDuration(left) +
                       " left";
    if (formatDuration(most) != formatDuration(left) && most > left) {
        text += " (at most " + formatDuration(most) + ")";
    }
    return text;
}

ProgressLine::ProgressLine(std::ostream& out, std::optional<std::size_t> width,
                           std::function<Clock::time_point()> now)
    : out_(out),
      width_(width),
      now_(std::move(now)),
      started_(now_()),
      updated_(started_),
      thread_([this] { loop(); }) {}

ProgressLine::~ProgressLine() {
    stop();
}

void ProgressLine::update(const ProgressState& state) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    state_ = state;
    updated_ = now_();
    draw(true);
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
        if (!stopping_ && state_) draw(false);
    }
}

void ProgressLine::draw(bool always) {
    const auto now = now_();
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    const double sinceUpdate = std::chrono::duration<double>(now - updated_).count();
    std::string text = progressText(*state_, elapsed, sinceUpdate);
    // The last column stays free: some terminals wrap as soon as it is written.
    if (width_ && *width_ > 1 && text.size() >= *width_) text.resize(*width_ - 1);
    if (!always && text == shownText_) return;  // nothing to rewrite
    out_ << kClearLine << text << std::flush;
    shownText_ = std::move(text);
    shown_ = true;
}

}  // namespace quintora::terminal
