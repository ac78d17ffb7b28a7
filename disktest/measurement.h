#pragma once
// The timed sequential write and read of a temporary file with caching off.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "disktest/system_calls.h"

namespace quintora::disktest {

inline constexpr const char* kTempFileName = "QuintoraTemp.DeleteMe";
inline constexpr std::uint64_t kBlockSize = 4096;
// The largest multiple of 4096 below 10^8: the read phase reads at most this much.
inline constexpr std::uint64_t kMaxReadSize = 99'999'744;

struct Speeds {
    double write = 0;  // MB/s, 1 MB = 10^6 bytes
    double read = 0;
};

// The directory completed with "/" unless it ends in "/" or "\", then the file
// name, then spaces trimmed from both ends of the whole.
std::string tempFileName(const std::string& path);

// The size rounded down to a multiple of 4096, at most kMaxReadSize.
std::uint64_t readSize(std::uint64_t size);

// Monotonic, nanosecond ticks here.
using Clock = std::chrono::steady_clock;

// What the tests can change about a run; the shipped program uses the defaults.
struct Seam {
    const SystemCalls* calls = &realSystemCalls();
    std::function<Clock::time_point()> now = Clock::now;  // the clock of both phases
    // Runs after the write phase's clock stops, with the file's name.
    std::function<void(const std::string& fileName)> betweenPhases;
};

struct Measurement {
    std::optional<Speeds> speeds;  // set on success
    std::string operation;         // else the failed step's word for Error
    std::string detail;            // and, for "open write", the open's error text
};

// The whole measurement without ending the process. Whatever the outcome, the
// file and the fallback directory (when one was made) are gone when it returns;
// while it runs, the signals of SignalCleanup remove them before they end the
// process. A file under the name that another run holds, or that is not the
// effective user's, is left alone and the run uses a fallback directory.
Measurement measure(const std::string& path, std::uint64_t size, const Seam& seam = {});

// Writes size / 4096 blocks of zeros to the temporary file, reads back its first
// readSize(size) bytes and returns both speeds. Any failure is reported through
// Error, so it returns only on success.
Speeds RunTest(const std::string& path, std::uint64_t size);
Speeds RunTest(const std::string& path, std::uint64_t size, const Seam& seam);

// Writes "Error: Failed to OPERATION" and a line end to standard output and ends
// the process with status 1.
[[noreturn]] void Error(const std::string& operation);

}  // namespace quintora::disktest
