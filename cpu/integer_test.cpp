#include "cpu/integer.h"

#include <gtest/gtest.h>

#include "cpu/floating_point.h"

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

// Both threaded tests' loops, through the functions their workers run.
TEST(ChainPasses, RunUntilTheWholeSecondMark) {
    struct Case {
        const char* chain;
        double (*passes)(const Timer&, std::int32_t);
    } cases[] = {{"integer", chainPasses<IntChain>}, {"floating point", chainPasses<FloatChain>}};
    for (const Case& c : cases) {
        Timer timer;
        EXPECT_GT(c.passes(timer, 1), 1000) << c.chain;
        EXPECT_EQ(timer.secondsElapsed(), 1) << c.chain;
        // A timer already past the mark still gets one pass.
        EXPECT_EQ(c.passes(timer, 0), 1) << c.chain;
    }
}

}  // namespace
}  // namespace quintora::cpu
