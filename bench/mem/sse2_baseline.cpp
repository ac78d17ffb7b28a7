// The yardstick for quintora-mem: the same work as its timed loop written the
// plain way, with SSE2 intrinsics left to the compiler and no prefetch, on the
// same work block (same placement, same fills, result untouched before the
// first pass) and timed the same way. Prints the MB/s as quintora-mem scores it.
#include <emmintrin.h>
#include <sys/time.h>

#include <cstdint>
#include <cstdio>

#include "mem/kernel.h"
#include "mem/score.h"

int main() {
    using namespace quintora::mem;
    WorkBlock block(kArraySizeKiB);
    const std::size_t vectors = block.arrayBytes() / sizeof(__m128i);
    const auto* addend = reinterpret_cast<const __m128i*>(block.addend());
    const auto* multiplicand = reinterpret_cast<const __m128i*>(block.multiplicand());
    auto* result = reinterpret_cast<__m128i*>(block.result());

    timeval start{};
    timeval end{};
    gettimeofday(&start, nullptr);
    const __m128i multiplier = _mm_set1_epi16(77);
    for (std::int64_t pass = 0; pass < kPasses; ++pass) {
        for (std::size_t i = 0; i < vectors; ++i) {
            __m128i product = _mm_mullo_epi16(_mm_load_si128(multiplicand + i), multiplier);
            _mm_stream_si128(result + i, _mm_adds_epu16(product, _mm_load_si128(addend + i)));
        }
    }
    gettimeofday(&end, nullptr);

    // Reading the result back keeps the stores from being optimised away and
    // shows the loop computed what the kernel computes.
    if (block.result()[0] != 4'268) {
        std::fprintf(stderr, "wrong result %u\n", block.result()[0]);
        return 1;
    }
    const std::int64_t elapsed =
        (static_cast<std::int64_t>(end.tv_sec) - start.tv_sec) * 1'000'000 +
        (static_cast<std::int64_t>(end.tv_usec) - start.tv_usec);
    std::printf("%llu\n", static_cast<unsigned long long>(
                              bandwidthScore(static_cast<std::uint32_t>(elapsed))));
    return 0;
}
