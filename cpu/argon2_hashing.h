#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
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

// The library's raw Argon2id call, as argon2id_hash_raw takes it: passes,
// memory in KiB, lanes (and threads), password, salt and tag with their
// lengths; returns the library's status.
using ArgonHash =
    std::function<int(std::uint32_t passes, std::uint32_t memoryKiB, std::uint32_t lanes,
                      const void* password, std::size_t passwordLength, const void* salt,
                      std::size_t saltLength, void* tag, std::size_t tagLength)>;

// What tests replace in the Argon2 test: the library call, the processor-time
// clock and the whole-second stopwatch. The shipped program uses the defaults.
struct ArgonSeam {
    ArgonHash hash;  // empty: argon2id_hash_raw
    std::function<std::int64_t()> cpuMicroseconds = processCpuMicroseconds;
    std::function<std::int32_t()> secondsElapsed;  // empty: the test's own Timer
};

// Computes Argon2id hashes with `threads` lanes and threads until
// secondsElapsed() reaches the given whole seconds (at least one hash), with
// a password of 16 bytes 'p' and a salt of 16 bytes 's'. Throws
// std::invalid_argument before any hash for more than kMaxWorkers threads, and
// std::runtime_error naming the library's status when a hash fails (for
// example a thread count the library rejects, or memory it cannot obtain).
ArgonTally argonHashes(const std::function<std::int32_t()>& secondsElapsed, std::int32_t seconds,
                       std::int32_t threads, ArgonCost cost, const ArgonSeam& seam = {});

// 100 x the mean processor seconds per hash, truncated.
std::uint64_t argonScore(const ArgonTally& tally);

// Test 3: Argon2id hashes on the calling thread (the library runs its own
// threads) for 7 s.
class ArgonHashTest {
public:
    ArgonHashTest(std::int32_t threads, std::string checksum, const ArgonSeam& seam = {});

private:
    std::unique_ptr<Timer> timer;
};

}  // namespace quintora::cpu
