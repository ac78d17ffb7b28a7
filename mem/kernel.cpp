/*
 * Places two filled source arrays and a result array in one heap block and times the passes over
 * them. The kernel checks the pass count, builds the block, and only then reads the clock, so
 * allocation and filling are not timed. The result can be inspected after the second reading,
 * while the block still exists.
 */
#include "mem/kernel.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>

#include "mem/stream_loop.h"

namespace quintora::mem {
namespace {

constexpr std::size_t kFillStepBytes = 64;
constexpr std::size_t kLanesPerStep = kFillStepBytes / sizeof(std::uint16_t);

}  // namespace

std::uintptr_t arrayBase(std::uintptr_t start) {
    return (start / kPageBytes + 1) * kPageBytes;
}

void* WorkBlock::heapAllocate(std::size_t bytes) {
    return std::malloc(bytes);
}

WorkBlock::WorkBlock(std::int64_t sizeKiB, Allocate allocate) {
    if (sizeKiB < 1) throw std::invalid_argument("array size must be at least 1 KiB");
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    // Dividing the limit instead of multiplying the size keeps the test itself from overflowing.
    if (static_cast<std::uint64_t>(sizeKiB) > (kMax - kPageBytes) / (3 * 1024)) {
        throw std::bad_alloc();
    }
    arrayBytes_ = static_cast<std::size_t>(sizeKiB) * 1024;
    start_ = allocate(3 * arrayBytes_ + kPageBytes);
    if (start_ == nullptr) throw std::bad_alloc();

    auto* base =
        reinterpret_cast<std::uint16_t*>(arrayBase(reinterpret_cast<std::uintptr_t>(start_)));
    const std::size_t lanes = arrayBytes_ / sizeof(std::uint16_t);
    addend_ = base;
    multiplicand_ = base + lanes;
    result_ = base + 2 * lanes;
    // Both sources advance together, one 64-byte line of each per step.
    for (std::size_t at = 0; at < lanes; at += kLanesPerStep) {
        std::fill_n(base + at, kLanesPerStep, kAddendFill);
        std::fill_n(base + lanes + at, kLanesPerStep, kMultiplicandFill);
    }
}

WorkBlock::~WorkBlock() {
    // The block is released by the address the allocator gave, not by the shifted addend_. A
    // replacement allocator must therefore return memory that std::free accepts.
    std::free(start_);
}

timeval wallClock() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return now;
}

std::int64_t memoryBandwidthKernel(std::int64_t sizeKiB, std::int64_t passes,
                                   const KernelSeam& seam) {
    if (passes < 0) throw std::invalid_argument("pass count must not be negative");
    WorkBlock block(sizeKiB, seam.allocate);
    // The smallest array, 1 KiB, still gives 1024 / 512 - 1 = 1 block, so the unsigned subtraction
    // cannot wrap.
    const std::uint64_t blocks = block.arrayBytes() / kBlockBytes - 1;

    // Only the loading of the multiplier and the passes lie between the two
    // readings; streamPasses ends with EMMS, so the clock call runs in x87 mode.
    const timeval start = seam.clock();
    streamPasses(block.addend(), block.multiplicand(), block.result(), blocks,
                 static_cast<std::uint64_t>(passes));
    const timeval end = seam.clock();

    if (seam.inspect) seam.inspect({block.result(), block.arrayBytes() / sizeof(std::uint16_t)});
    // The microsecond difference may be negative; the seconds make up for it.
    return (static_cast<std::int64_t>(end.tv_sec) - start.tv_sec) * 1'000'000 +
           (static_cast<std::int64_t>(end.tv_usec) - start.tv_usec);
}

}  // namespace quintora::mem
