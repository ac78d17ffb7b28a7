#pragma once
// The timed loop of the memory module: the only code between the two clock
// readings.

#include <cstdint>

namespace quintora::mem {

inline constexpr std::uint64_t kBlockBytes = 512;

// Runs `passes` passes over the first `blocks` 512-byte blocks of the three
// arrays: result = saturate16(addend + low16(77 x multiplicand)) lane by lane,
// four 16-bit lanes per MMX register. Both source arrays are prefetched one
// block ahead with the non-temporal hint, so each must hold at least 512
// readable bytes after the last processed block (a prefetch there cannot fault,
// but the rule keeps it inside the caller's memory). The result is written with
// non-temporal stores only and no fence follows them. The packed-register
// state is cleared (EMMS) before the function returns.
void streamPasses(const std::uint16_t* addend, const std::uint16_t* multiplicand,
                  std::uint16_t* result, std::uint64_t blocks, std::uint64_t passes);

}  // namespace quintora::mem
