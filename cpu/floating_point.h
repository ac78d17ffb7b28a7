#pragma once
#include <bit>
#include <cstdint>

#include "cpu/harness.h"

namespace quintora::cpu {

// One worker's single-precision chain. Volatile keeps every load and store in
// every pass and in the written order; with -ffp-contract=off and SSE
// arithmetic each operation rounds to single precision before the next.
struct FloatChain {
    // 0.5 - 2^-22: just below one half, so the values decay slowly instead of
    // settling on a fixed point.
    volatile float k = std::bit_cast<float>(std::uint32_t{0x3EFFFFF8});
    volatile float w = 1;
    volatile float x = -1;
    volatile float y = -1;
    volatile float z = -1;

    void pass() {
        w = (((w + x) + y) - z) * k;
        x = (((w + x) - y) + z) * k;
        y = (((w - x) + y) + z) * k;
        z = (((x - w) + y) + z) * k;
    }
};

// What the test's score multiplies the passes per second by.
inline constexpr std::uint64_t kFloatFactor = 2;

// Test 0: the single-precision chain on `threads` workers for 6 s, sealing
// 2 x ceiling(passes / 6).
using FloatTest = ThreadedTest<FloatChain, kFloatFactor>;

}  // namespace quintora::cpu
