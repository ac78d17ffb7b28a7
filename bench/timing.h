#pragma once
// What the benchmarks time with: a wall-clock stopwatch and the median of rounds.

#include <algorithm>
#include <chrono>
#include <vector>

namespace quintora::bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Seconds that f took.
template <class F>
double secondsOf(F f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace quintora::bench
