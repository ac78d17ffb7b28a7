/*
 * Runs real threads through runWorkers and counts what their bodies did, which shows how many ran
 * and whether they were joined before the call returned or threw. A replacement starter makes one
 * start fail on demand.
 */
#include "cpu/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "cpu/result.h"

namespace quintora::cpu {
namespace {

TEST(Workers, EveryWorkerAddsItsCountOnce) {
    Result result(6.0);
    // Eight workers add 40, and the 7 makes 47. One lost addition would leave 42 and a score of 7.
    runWorkers(8, [&result] { result.addResult(5); });
    result.addResult(7);
    EXPECT_EQ(result.getResult(), 8);  // ceiling(47 / 6)
}

TEST(Workers, NoWorkerForCountsBelowOne) {
    std::atomic<int> runs = 0;
    for (int count : {0, -1, -2147483647 - 1}) runWorkers(count, [&runs] { ++runs; });
    EXPECT_EQ(runs, 0);
}

TEST(Workers, CountsAboveTheLimitStartNothing) {
    std::atomic<int> runs = 0;
    runWorkers(kMaxWorkers, [&runs] { ++runs; });
    EXPECT_EQ(runs, kMaxWorkers);
    runs = 0;
    for (int count : {kMaxWorkers + 1, 2147483647}) {
        EXPECT_THROW(runWorkers(count, [&runs] { ++runs; }), std::invalid_argument) << count;
    }
    EXPECT_EQ(runs, 0);
}

TEST(Workers, StartedWorkersAreJoinedBeforeAStartFailureSurfaces) {
    std::atomic<int> finished = 0;
    int started = 0;
    ThreadStarter failThird = [&started](const std::function<void()>& body) {
        if (++started == 3)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(body);
    };
    auto slowBody = [&finished] {
        // The sleep keeps the two running bodies busy while the third start throws, so a missing
        // join would show as a count below 2.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ++finished;
    };
    EXPECT_THROW(runWorkers(5, slowBody, failThird), std::system_error);
    EXPECT_EQ(finished, 2);
}

}  // namespace
}  // namespace quintora::cpu
