#include "cpu/result.h"

#include <cmath>

namespace quintora::cpu {

void Result::addResult(double count) {
    std::lock_guard lock(totalMutex);
    total = static_cast<std::uint64_t>(static_cast<double>(total) + count);
}

std::uint64_t Result::getResult() const {
    // The single-precision quotient is part of the score's definition: totals
    // above 2^24 lose their low bits before the division.
    float quotient = static_cast<float>(total) / seconds;
    return static_cast<std::uint64_t>(std::ceil(quotient));
}

}  // namespace quintora::cpu
