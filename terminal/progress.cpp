/*
 * Keeps a status line up to date on a terminal while a run goes on. update() stores the step's
 * text and estimates and draws at once; between updates a thread in loop() redraws about once a
 * second, counting the estimates down. Both sides share the fields and the stream under mutex_,
 * and stop() ends the drawing before it joins the thread. The text is built from phrases that can
 * be dropped one by one to fit a width.
 */
#include "terminal/progress.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

#include "terminal/format.h"
#include "terminal/sink.h"
#include "terminal/text.h"

namespace quintora::terminal {
namespace {

// Carriage return and "erase to end of line": the line is rewritten in place.
constexpr const char* kClearLine = "\r\033[K";

// The phrases after the step, in the line's order, each with how soon it is
// left out where room is short (0 first).
struct Phrase {
    std::string text;
    int dropOrder;
};

std::vector<Phrase> phrasesOf(double elapsedSeconds, double leftSeconds, double settleSeconds,
                              double mostLeftSeconds) {
    std::vector<Phrase> phrases = {{formatDuration(elapsedSeconds) + " elapsed", 2}};
    if (settleSeconds >= 1) phrases.push_back({formatDuration(settleSeconds) + " settling", 1});
    phrases.push_back({"about " + formatDuration(leftSeconds) + " left", 3});
    // Compared in whole seconds, as they are shown: 70.2 and 70.4 would both read 1:10, and the
    // bound would tell nothing new.
    if (std::lround(mostLeftSeconds) > std::lround(leftSeconds)) {
        phrases.push_back({"up to " + formatDuration(mostLeftSeconds) + " with re-runs", 0});
    }
    return phrases;
}

// Leaves out the phrases whose dropOrder is below kept: 0 keeps them all, 4 leaves the step alone.
std::string lineOf(const std::string& step, const std::vector<Phrase>& phrases, int kept) {
    std::string text = step;
    for (const Phrase& p : phrases) {
        if (p.dropOrder >= kept) text += ", " + p.text;
    }
    return text;
}

}  // namespace

std::string progressText(const std::string& step, double elapsedSeconds, double leftSeconds,
                         double settleSeconds, double mostLeftSeconds) {
    return lineOf(step, phrasesOf(elapsedSeconds, leftSeconds, settleSeconds, mostLeftSeconds), 0);
}

std::string fittedProgress(const std::string& step, double elapsedSeconds, double leftSeconds,
                           double settleSeconds, double mostLeftSeconds, std::size_t width) {
    const auto phrases = phrasesOf(elapsedSeconds, leftSeconds, settleSeconds, mostLeftSeconds);
    // The last column stays free: some terminals wrap as soon as it is written.
    const std::size_t room = width > 1 ? width - 1 : 1;
    // For a step of 31 characters at width 70, room is 69: the full line may take 102, without the
    // re-runs 77, without the settling 62, which fits. A phrase that was not there to drop just
    // gives the same text again.
    for (int kept = 0; kept <= 4; ++kept) {
        std::string text = lineOf(step, phrases, kept);
        if (characters(text) <= room) return text;
    }
    return brokenLines(step, room).front();
}

// thread_ is the last member declared, so the fields loop() reads are initialised before it
// starts. Keep it last.
ProgressLine::ProgressLine(std::ostream& out, std::optional<std::size_t> width)
    : out_(out), width_(width), thread_([this] { loop(); }) {}

ProgressLine::~ProgressLine() {
    stop();
}

void ProgressLine::update(const ProgressStep& step) {
    std::lock_guard lock(mutex_);
    // A late update must not draw on the line that stop() has cleared.
    if (stopping_) return;
    text_ = step.measurement;
    if (step.measurements > 0) {
        text_ +=
            " (" + std::to_string(step.position) + " of " + std::to_string(step.measurements) + ")";
    }
    text_ += !step.instead.empty() ? ": " + step.instead
             : step.rerun
                 ? ": re-run " + std::to_string(step.run)
                 : ": run " + std::to_string(step.run) + " of " + std::to_string(step.runs);
    estimate_ = step.estimateLeftSeconds;
    most_ = step.mostLeftSeconds;
    settle_ = step.settleSeconds;
    // Set before draw(), which counts the new estimates down from this moment.
    updated_ = Clock::now();
    draw();
}

void ProgressLine::stop() {
    {
        std::lock_guard lock(mutex_);
        // A second call, such as the destructor's after an explicit stop(), must not join the
        // thread again.
        if (stopping_) return;
        stopping_ = true;
        if (shown_) {
            writeControl(out_, kClearLine);
            out_ << std::flush;
        }
    }
    // The lock is released by now: loop() needs the mutex to see stopping_ and return, so joining
    // while holding it would deadlock.
    wake_.notify_all();
    thread_.join();
}

void ProgressLine::loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // The wait gives up the mutex while it sleeps, which lets update() and stop() in. An early
        // wake-up only redraws sooner.
        wake_.wait_for(lock, std::chrono::seconds(1));
        if (!stopping_ && !text_.empty()) draw();
    }
}

void ProgressLine::draw() {
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    const double sinceUpdate = std::chrono::duration<double>(now - updated_).count();
    // An estimate of 20 shows 15 five seconds after the update and stays at 0 once it is used up.
    const double left = std::max(0.0, estimate_ - sinceUpdate);
    const double most = std::max(0.0, most_ - sinceUpdate);
    const std::string text = width_ ? fittedProgress(text_, elapsed, left, settle_, most, *width_)
                                    : progressText(text_, elapsed, left, settle_, most);
    // Sent as a control because a Sink would show the escape as text if it came through <<.
    writeControl(out_, kClearLine);
    out_ << text << std::flush;
    shown_ = true;
}

}  // namespace quintora::terminal
