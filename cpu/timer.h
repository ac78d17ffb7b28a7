#pragma once
#include <chrono>
#include <cstdint>

namespace quintora::cpu {

// Whole-second stopwatch of the processor tests, started at construction.
class Timer {
public:
    Timer() : startTime(std::chrono::steady_clock::now()) {}

    // Whole seconds since construction, truncated; reads the clock on every call.
    std::int32_t secondsElapsed() const {
        return wholeSeconds(std::chrono::steady_clock::now() - startTime);
    }

    static std::int32_t wholeSeconds(std::chrono::nanoseconds elapsed) {
        return static_cast<std::int32_t>(elapsed.count() / 1'000'000'000);
    }

private:
    std::chrono::steady_clock::time_point startTime;
};

}  // namespace quintora::cpu
