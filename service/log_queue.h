#pragma once
// The service's log on its way to a sink that may block (stderr into a pipe
// nobody reads): lines are queued, never waited for, and a writer thread of
// their own hands them on in order. A line may hold a client's bytes: each
// reaches the sink with control characters and bytes outside UTF-8 as
// visible escapes, so that no client can forge or break a line.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "service/http_server.h"
#include "service/observer.h"

namespace quintora::service {

class LogQueue {
public:
    // Past `capacity` lines waiting, a new line is dropped and counted (the
    // observer's logLinesDropped); the writer then says how many in a line of
    // its own, once it can.
    LogQueue(LogSink sink, std::size_t capacity, Observer& observer = Observer::none());
    // Hands on every line queued, then ends the writer.
    ~LogQueue();
    LogQueue(const LogQueue&) = delete;
    LogQueue& operator=(const LogQueue&) = delete;

    // Thread-safe; never waits for the sink.
    void push(std::string_view line);

private:
    void write();

    const LogSink sink_;
    const std::size_t capacity_;
    Observer& observer_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> lines_;
    std::uint64_t dropped_ = 0;  // since the writer last said so
    bool stopping_ = false;
    std::thread writer_;  // last: it starts once the rest is ready
};

}  // namespace quintora::service
