/*
 * Moves log lines from the threads that push them to a sink that may block. push only appends
 * under mutex_ and wakes the writer thread; write takes the whole backlog in one swap and calls
 * the sink with the mutex released.
 */
#include "service/log_queue.h"

#include <utility>

#include "platform/stop_signals.h"
#include "terminal/visible.h"

namespace quintora::service {

LogQueue::LogQueue(LogSink sink, std::size_t capacity, Observer& observer)
    : sink_(std::move(sink)),
      capacity_(capacity),
      observer_(observer),
      writer_(platform::quietThread([this] { write(); })) {}

LogQueue::~LogQueue() {
    {
        // Set under the mutex, or the writer could test its condition, miss the notify and leave
        // join() waiting.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_one();
    writer_.join();
}

void LogQueue::push(std::string_view line) {
    {
        std::lock_guard lock(mutex_);
        if (lines_.size() >= capacity_) {
            ++dropped_;
            // Runs with mutex_ held, so an observer that pushed to this queue from here would
            // deadlock.
            observer_.logLinesDropped(1);
            return;
        }
        lines_.emplace_back(line);
    }
    ready_.notify_one();
}

void LogQueue::write() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_.wait(lock, [&] { return stopping_ || !lines_.empty() || dropped_ > 0; });
        if (lines_.empty() && dropped_ == 0) return;  // stopping, and all written
        std::deque<std::string> batch;
        batch.swap(lines_);
        const std::uint64_t dropped = std::exchange(dropped_, 0);
        lock.unlock();
        // Escaped here, off the threads that serve requests.
        for (const std::string& line : batch) sink_(terminal::visible(line));
        if (dropped > 0) {
            sink_(std::to_string(dropped) + " log lines dropped: the log was not read fast enough");
        }
        lock.lock();
    }
}

}  // namespace quintora::service
