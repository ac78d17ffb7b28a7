#pragma once
// The fixed workload of quintora-mem and how its reading becomes MB/s.

#include <cstdint>

namespace quintora::mem {

inline constexpr std::int64_t kArraySizeKiB = 32'768;
inline constexpr std::int64_t kPasses = 256;

// MB/s for a run of the fixed workload that took `elapsedMicros`:
// round(25769803.776 / (t / 1000)), halves away from zero. 25,769,803,776 is the
// nominal byte count (3 arrays x 32 MiB x 256 passes), so the quotient is bytes
// per microsecond, i.e. 10^6 bytes per second. A reading of 0 gives 0 rather
// than a division by zero.
std::uint64_t bandwidthScore(std::uint32_t elapsedMicros);

}  // namespace quintora::mem
