#pragma once
#include <cstdint>
#include <mutex>

namespace quintora::cpu {

// Score accumulator of the threaded tests: each worker adds its pass count once.
class Result {
public:
    explicit Result(double seconds) : seconds(static_cast<float>(seconds)) {}

    void addResult(double count);

    // ceiling(total / seconds) in single precision. Unlocked: call it only after
    // every worker has been joined.
    std::uint64_t getResult() const;

private:
    std::uint64_t total = 0;
    float seconds;
    std::mutex totalMutex;
};

}  // namespace quintora::cpu
