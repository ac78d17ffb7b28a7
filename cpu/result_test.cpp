/*
 * Pins the rounding of the score and of the stopwatch. Totals pass through addResult and getResult
 * over six seconds, while durations go straight to the conversion, so nothing here has to wait for
 * time to pass.
 */
#include "cpu/result.h"

#include <gtest/gtest.h>

#include "cpu/timer.h"

namespace quintora::cpu {
namespace {

TEST(Result, ScoreIsCeilingOfSinglePrecisionQuotient) {
    struct Case {
        double total;
        std::uint64_t result;
    } cases[] = {
        {0, 0},
        {1, 1},
        {5, 1},
        {6, 1},
        {7, 2},
        {12, 2},
        {13, 3},
        {1000, 167},
        {16'777'217, 2'796'203},       // the total rounds to 2^24 in single precision
        {1'000'000'000, 166'666'672},  // the quotient rounds before the ceiling
        {100'000'000, 16'666'667},
    };
    for (const auto& c : cases) {
        // A fresh accumulator for each case, because addResult adds to a running total that has no
        // reset.
        Result r(6.0);
        r.addResult(c.total);
        EXPECT_EQ(r.getResult(), c.result) << c.total;
    }
}

TEST(Timer, WholeSecondsAreTruncated) {
    using std::chrono::milliseconds;
    EXPECT_EQ(Timer::wholeSeconds(milliseconds(400)), 0);
    // 5,999,000,000 ns / 10^9 is 5 in integer division, where rounding would give 6.
    EXPECT_EQ(Timer::wholeSeconds(milliseconds(5999)), 5);
    EXPECT_EQ(Timer::wholeSeconds(milliseconds(6000)), 6);
    EXPECT_EQ(Timer().secondsElapsed(), 0);
}

}  // namespace
}  // namespace quintora::cpu
