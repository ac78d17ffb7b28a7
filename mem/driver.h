#pragma once
// The quintora-mem program: one fixed measurement, then the argument check and
// the sealed score.

#include <cstdint>
#include <functional>

namespace quintora::mem {

inline constexpr std::int64_t kArraySizeKiB = 32'768;
inline constexpr std::int64_t kPasses = 256;

// MB/s for a run of the fixed workload that took `elapsedMicros`:
// round(25769803.776 / (t / 1000)), halves away from zero. 25,769,803,776 is the
// nominal byte count (3 arrays x 32 MiB x 256 passes), so the quotient is bytes
// per microsecond, i.e. 10^6 bytes per second. A reading of 0 gives 0 rather
// than a division by zero.
std::uint64_t bandwidthScore(std::uint32_t elapsedMicros);

using Kernel = std::function<std::int64_t(std::int64_t sizeKiB, std::int64_t passes)>;

// The whole program. Runs the kernel with 32,768 KiB and 256 passes before it
// looks at the arguments, then writes to std::cout either "error" (not exactly
// one argument, a checksum outside 11..99 bytes, or no memory for the work
// block) or the sealed line of the score. Neither ends with a line end. Returns
// the exit status, always 0.
int runMemoryModule(int argc, const char* const* argv);
int runMemoryModule(int argc, const char* const* argv, const Kernel& kernel);

}  // namespace quintora::mem
