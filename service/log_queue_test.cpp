// The service's log behind a sink that blocks: nothing waits for it, what does
// not fit is dropped and counted, and every line arrives escaped, in order.
#include "service/log_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace quintora::service {
namespace {

class DropCounter : public Observer {
public:
    void logLinesDropped(std::int64_t n) override { dropped += n; }
    std::atomic<std::int64_t> dropped = 0;
};

// A sink that holds the writer in its first line until released.
class StuckSink {
public:
    void write(std::string_view line) {
        std::unique_lock lock(m_);
        lines_.emplace_back(line);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }
    void waitUntilEntered() {
        std::unique_lock lock(m_);
        changed_.wait(lock, [&] { return entered_; });
    }
    void release() {
        std::lock_guard lock(m_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(m_);
        return lines_;
    }

private:
    std::mutex m_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool entered_ = false, released_ = false;
};

TEST(LogQueue, ABlockedSinkCostsDroppedLinesNotAWait) {
    constexpr std::size_t kCapacity = 4;
    StuckSink sink;
    DropCounter observer;
    {
        LogQueue queue([&](std::string_view line) { sink.write(line); }, kCapacity, observer);
        queue.push("first");
        sink.waitUntilEntered();
        // The writer is stuck in "first": these return at once, the last 3 dropped.
        for (int i = 0; i < static_cast<int>(kCapacity) + 3; ++i) {
            queue.push("line " + std::to_string(i));
        }
        EXPECT_EQ(observer.dropped, 3);
        sink.release();
    }  // every queued line is handed on before the queue ends
    EXPECT_EQ(sink.lines(),
              (std::vector<std::string>{"first", "line 0", "line 1", "line 2", "line 3",
                                        "3 log lines dropped: the log was not read fast enough"}));
}

TEST(LogQueue, EachLineArrivesEscaped) {
    std::vector<std::string> written;
    {
        LogQueue queue([&](std::string_view line) { written.emplace_back(line); }, 16);
        queue.push("GET /a\nGET /forged 200 1.0ms");
        queue.push("GET /\xff\x1b[31m 404 0.1ms");
        queue.push("GET /caf\xc3\xa9 404 0.1ms");
    }
    EXPECT_EQ(written, (std::vector<std::string>{"GET /a\\nGET /forged 200 1.0ms",
                                                 "GET /\\xff\\e[31m 404 0.1ms",
                                                 "GET /caf\xc3\xa9 404 0.1ms"}));
}

}  // namespace
}  // namespace quintora::service
