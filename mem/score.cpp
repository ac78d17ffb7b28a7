/*
 * Turns a clock reading into a rounded score by floating-point division, after setting aside the
 * zero reading.
 */
#include "mem/score.h"

#include <cmath>

namespace quintora::mem {

std::uint64_t bandwidthScore(std::uint32_t elapsedMicros) {
    constexpr double kNominalBytesPerThousand = 25769803.776;
    if (elapsedMicros == 0) return 0;
    // A reading of 1 gives a divisor of 0.001 and a score of 25,769,803,776, which needs the
    // 64-bit result.
    return static_cast<std::uint64_t>(
        std::round(kNominalBytesPerThousand / (elapsedMicros / 1000.0)));
}

}  // namespace quintora::mem
