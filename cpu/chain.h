#pragma once
#include <cstdint>

#include "cpu/timer.h"

namespace quintora::cpu {

// Whole seconds that each worker of the threaded tests runs its chain.
inline constexpr std::int32_t kChainSeconds = 6;

// Runs a fresh chain until the timer reaches the given whole seconds and
// returns the number of passes. The check follows each pass, so there is
// always at least one; the clock reading is part of every pass.
template <class Chain>
double chainPasses(const Timer& timer, std::int32_t seconds) {
    Chain chain;
    double n = 0;
    do {
        chain.pass();
        n = n + 1;
    } while (timer.secondsElapsed() < seconds);
    return n;
}

}  // namespace quintora::cpu
