#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "cpu/timer.h"

namespace quintora::cpu {

// Passes and working memory of every Argon2id hash.
struct ArgonCost {
    std::uint32_t passes;
    std::uint32_t memoryKiB;
};

// What the test measures: 10 passes over 256 MiB.
inline constexpr ArgonCost kArgonCost{10, 262'144};

struct ArgonTally {
    double hashes = 0;
    double cpuMicroseconds = 0;  // processor time inside the hash calls, all threads
};

// Processor time of the whole process, all threads included, in microseconds.
std::int64_t processCpuMicroseconds();

// Computes Argon2id hashes with `threads` lanes and threads until the timer
// reaches the given whole seconds (at least one hash). Throws
// std::runtime_error naming the library's status when a hash fails (for
// example a thread count the library rejects, or memory it cannot obtain).
ArgonTally argonHashes(const Timer& timer, std::int32_t seconds, std::int32_t threads,
                       ArgonCost cost);

// 100 x the mean processor seconds per hash, truncated.
std::uint64_t argonScore(const ArgonTally& tally);

// Test 3: Argon2id hashes on the calling thread (the library runs its own
// threads) for 7 s.
class ArgonHashTest {
public:
    ArgonHashTest(std::int32_t threads, std::string checksum);

private:
    std::unique_ptr<Timer> timer;
};

}  // namespace quintora::cpu
