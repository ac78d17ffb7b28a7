#include "cpu/int_test.h"

#include <gtest/gtest.h>

namespace quintora::cpu {
namespace {

TEST(IntChain, ValuesNeverLeaveOneTwoThree) {
    IntChain chain;
    for (int i = 0; i < 100'000; ++i) {
        chain.pass();
        ASSERT_EQ(chain.a, 1);
        ASSERT_EQ(chain.b, 2);
        ASSERT_EQ(chain.c, 3);
    }
}

TEST(IntChain, RunsUntilTheWholeSecondMark) {
    Timer timer;
    double passes = intChainPasses(timer, 1);
    EXPECT_EQ(timer.secondsElapsed(), 1);
    EXPECT_GT(passes, 1000);
    // A timer already past the mark still gets one pass.
    EXPECT_EQ(intChainPasses(timer, 0), 1);
}

}  // namespace
}  // namespace quintora::cpu
