#include "mem/score.h"

#include <gtest/gtest.h>

namespace quintora::mem {
namespace {

TEST(BandwidthScore, NominalBytesPerMicrosecondRounded) {
    struct Case {
        std::uint32_t micros;
        std::uint64_t score;
    } cases[] = {
        {1'000'000, 25'770},
        {2'000'000, 12'885},
        {3'000'000, 8'590},
        {1, 25'769'803'776},  // the shortest reading
        {4'294'967'295u, 6},  // the longest before the wrap
        {0, 0},               // no division by zero
    };
    for (const auto& c : cases) EXPECT_EQ(bandwidthScore(c.micros), c.score) << c.micros;
    // 25,769,803,776 = 3 x 2^33, so no 32-bit reading gives an exact half; the
    // first rows show rounding rather than truncation (25,769.8 -> 25,770).
}

}  // namespace
}  // namespace quintora::mem
