#pragma once
#include <cstdint>

#include "cpu/harness.h"

namespace quintora::cpu {

// One worker's integer chain. The variables are volatile so that every pass
// does all its loads and stores: the values never change (1, 2, 3), and
// without volatile the whole chain would fold away.
struct IntChain {
    volatile std::int64_t a = 1;
    volatile std::int64_t b = 2;
    volatile std::int64_t c = 3;

    void pass() {
        a = a * (b - a) * (c - b);
        b = c * b - (c - a) * b;
        c = (b + a) * (c - b);
    }
};

// What the test's score multiplies the passes per second by.
inline constexpr std::uint64_t kIntFactor = 4;

// Test 1: the integer chain on `threads` workers for 6 s, sealing
// 4 x ceiling(passes / 6).
using IntTest = ThreadedTest<IntChain, kIntFactor>;

}  // namespace quintora::cpu
