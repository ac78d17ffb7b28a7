#include "cpu/floating_point.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace quintora::cpu {
namespace {

std::uint32_t bits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

// Bit for bit: a fused multiply-add, a wider intermediate or a reordered sum
// changes the low bits within the first passes, and +0 must not become -0.
TEST(FloatChain, FirstPassesGiveTheirExactSinglePrecisionValues) {
    struct Values {
        float w, x, y, z;
    } after[] = {
        {0.0f, -0.499999762f, -0.749999762f, -1.12499928f},
        {-0.0625000894f, -0.468749493f, -0.734374464f, -1.13281095f},
        {-0.0664065182f, -0.466796041f, -0.733397603f, -1.13329852f},
    };
    FloatChain chain;
    EXPECT_EQ(bits(chain.k), 0x3EFFFFF8u);
    int pass = 0;
    for (const Values& v : after) {
        chain.pass();
        ++pass;
        EXPECT_EQ(bits(chain.w), bits(v.w)) << "w after pass " << pass;
        EXPECT_EQ(bits(chain.x), bits(v.x)) << "x after pass " << pass;
        EXPECT_EQ(bits(chain.y), bits(v.y)) << "y after pass " << pass;
        EXPECT_EQ(bits(chain.z), bits(v.z)) << "z after pass " << pass;
    }
}

TEST(FloatChain, ValuesStayFiniteAndDecaySlowly) {
    FloatChain chain;
    for (int i = 0; i < 3'000'000; ++i) chain.pass();
    for (float v : {chain.w, chain.x, chain.y, chain.z}) {
        EXPECT_TRUE(std::isfinite(v)) << v;
        EXPECT_GT(v, -0.19f);
        EXPECT_LT(v, -0.03f);
    }
}

}  // namespace
}  // namespace quintora::cpu
