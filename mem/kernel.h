#pragma once
// The memory bandwidth measurement: a work block of three arrays of unsigned
// 16-bit numbers and the timed passes over it.

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace quintora::mem {

inline constexpr std::size_t kPageBytes = 4096;
inline constexpr std::uint16_t kAddendFill = 33;
inline constexpr std::uint16_t kMultiplicandFill = 55;

// Where the arrays start in a block that starts at `start`: the smallest
// multiple of 4096 above it, so a page-aligned start gives start + 4096. The
// block's extra 4096 bytes make room for that shift.
std::uintptr_t arrayBase(std::uintptr_t start);

// One malloc'ed block of 3 x S + 4096 bytes (S = sizeKiB x 1024) holding the
// addend, multiplicand and result arrays back to back from arrayBase, each S
// bytes. The constructor fills the addend with 33 and the multiplicand with 55
// and leaves the result untouched; the destructor frees the block.
class WorkBlock {
public:
    using Allocate = void* (*)(std::size_t);
    // std::malloc itself: the seam through which tests refuse the block.
    static void* heapAllocate(std::size_t bytes);

    // Throws std::invalid_argument when sizeKiB < 1, and std::bad_alloc when the
    // block size does not fit in size_t or `allocate` returns null; in those
    // cases no memory is written.
    explicit WorkBlock(std::int64_t sizeKiB, Allocate allocate = &heapAllocate);
    ~WorkBlock();
    WorkBlock(const WorkBlock&) = delete;
    WorkBlock& operator=(const WorkBlock&) = delete;

    std::size_t arrayBytes() const { return arrayBytes_; }
    const std::uint16_t* addend() const { return addend_; }
    const std::uint16_t* multiplicand() const { return multiplicand_; }
    std::uint16_t* result() const { return result_; }

private:
    void* start_;
    std::size_t arrayBytes_;
    std::uint16_t* addend_;
    std::uint16_t* multiplicand_;
    std::uint16_t* result_;
};

// Called with the result array after the end time is read and before the block
// is released; only tests look.
using ResultInspector = std::function<void(std::span<const std::uint16_t>)>;

// gettimeofday, seconds and microseconds.
timeval wallClock();

// What tests replace in a measurement; the shipped program uses the defaults.
struct KernelSeam {
    WorkBlock::Allocate allocate = &WorkBlock::heapAllocate;
    std::function<timeval()> clock = wallClock;
    ResultInspector inspect;
};

// Allocates and fills a WorkBlock, then times with the wall clock the passes of
// streamPasses over S / 512 - 1 blocks (the last 512 bytes of each array take
// part in no pass), and returns the elapsed microseconds. Throws what WorkBlock
// throws, and std::invalid_argument for negative passes.
std::int64_t memoryBandwidthKernel(std::int64_t sizeKiB, std::int64_t passes,
                                   const KernelSeam& seam = {});

}  // namespace quintora::mem
