/*
 * Checks where the work block puts its arrays, which bytes it writes, when it refuses, and what
 * the kernel does around its two clock readings. A fake heap records requests and poisons memory,
 * which makes untouched bytes visible. Its state is static and shared, so tests that use it reset
 * it first. The kernel tests look into the block through the seam's inspector and clock, because
 * it is gone once the kernel returns.
 */
#include "mem/kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace quintora::mem {
namespace {

TEST(ArrayPlacement, BaseIsTheNextPageBoundaryAboveTheStart) {
    struct Case {
        std::uintptr_t start, base;
    } cases[] = {
        {0x10000, 0x11000},  // already aligned: a whole page higher
        {0x10001, 0x11000}, {0x10010, 0x11000}, {0x10FFF, 0x11000}, {0x11000, 0x12000},
    };
    for (const auto& c : cases) EXPECT_EQ(arrayBase(c.start), c.base) << std::hex << c.start;
}

// A heap that poisons what it hands out, so a test sees which bytes the block
// wrote, or that refuses.
struct FakeHeap {
    // The state is static because WorkBlock takes a plain function pointer, which cannot carry an
    // object along.
    static inline unsigned char* given = nullptr;
    static inline std::vector<std::size_t> requests;
    static inline bool refuse = false;
    static void* allocate(std::size_t bytes) {
        requests.push_back(bytes);
        if (refuse) return nullptr;
        // The memory has to come from std::malloc, as the WorkBlock destructor hands it to
        // std::free.
        given = static_cast<unsigned char*>(std::malloc(bytes));
        if (given != nullptr) std::memset(given, 0xA5, bytes);
        return given;
    }
    static void reset(bool refuseNext) {
        given = nullptr;
        requests.clear();
        refuse = refuseNext;
    }
};

TEST(WorkBlock, PlacesAndFillsTheSourcesAndLeavesEverythingElseUntouched) {
    FakeHeap::reset(false);
    WorkBlock block(2, &FakeHeap::allocate);
    const std::size_t bytes = 3 * 2048 + 4096;
    ASSERT_EQ(FakeHeap::requests, std::vector<std::size_t>{bytes});
    ASSERT_NE(FakeHeap::given, nullptr);
    auto start = reinterpret_cast<std::uintptr_t>(FakeHeap::given);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.addend()), arrayBase(start));
    // An array of 2 KiB holds 1,024 elements of 16 bits, so the arrays start 1,024 elements apart.
    EXPECT_EQ(block.multiplicand(), block.addend() + 1024);
    EXPECT_EQ(block.result(), block.addend() + 2048);
    // The shift to the page boundary is at most 4,096 bytes, which the extra page must absorb for
    // the result array to end inside the block.
    EXPECT_LE(reinterpret_cast<std::uintptr_t>(block.result() + 1024), start + bytes);
    EXPECT_EQ(block.arrayBytes(), 2048u);
    EXPECT_TRUE(std::all_of(block.addend(), block.addend() + 1024,
                            [](std::uint16_t v) { return v == 33; }));
    EXPECT_TRUE(std::all_of(block.multiplicand(), block.multiplicand() + 1024,
                            [](std::uint16_t v) { return v == 55; }));
    // The fills 33 and 55 consist of the bytes 0x21, 0x37 and 0x00. None equals the poison, so the
    // count misses no written byte.
    std::size_t written = std::count_if(FakeHeap::given, FakeHeap::given + bytes,
                                        [](unsigned char b) { return b != 0xA5; });
    EXPECT_EQ(written, 2u * 2048) << "only the two source arrays are written";
}

TEST(WorkBlock, RefusedOrUnrepresentableBlocksThrowWithoutAnyWrite) {
    FakeHeap::reset(true);
    EXPECT_THROW(WorkBlock(32'768, &FakeHeap::allocate), std::bad_alloc);
    // 3 x 32,768 x 1,024 + 4,096 = 100,667,392: the size was requested once, and then the null was
    // turned into bad_alloc.
    EXPECT_EQ(FakeHeap::requests, std::vector<std::size_t>{100'667'392});

    FakeHeap::reset(false);
    // 2^62 KiB are 2^72 bytes, more than size_t can hold. Both this size and 0 have to fail before
    // the allocator is asked, hence the empty request list.
    EXPECT_THROW(WorkBlock(std::int64_t{1} << 62, &FakeHeap::allocate), std::bad_alloc);
    EXPECT_THROW(WorkBlock(0, &FakeHeap::allocate), std::invalid_argument);
    EXPECT_TRUE(FakeHeap::requests.empty());
}

TEST(MemoryBandwidthKernel, WritesEveryResultElementButTheLast256) {
    // One pass and three passes must give the same values, since a pass overwrites the result and
    // does not add to it.
    for (std::int64_t passes : {1, 3}) {
        std::vector<std::uint16_t> seen;
        const void* where = nullptr;
        KernelSeam seam;
        seam.inspect = [&](auto result) {
            where = result.data();
            // The elements are copied because the block is freed before the kernel returns. Of the
            // array itself only the address is kept, and it is never read through.
            seen.assign(result.begin(), result.end());
        };
        memoryBandwidthKernel(64, passes, seam);
        // 64 KiB is a multiple of the page size, so the third array starts on a page boundary like
        // the first.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(where) % kPageBytes, 0u);
        ASSERT_EQ(seen.size(), 64u * 512);
        auto firstOther = std::find_if(seen.begin(), seen.end() - 256,
                                       [](std::uint16_t v) { return v != 4'268; });
        EXPECT_EQ(firstOther, seen.end() - 256)
            << "element " << (firstOther - seen.begin()) << " after " << passes << " passes";
        // The last 256 were never written: they hold whatever malloc left.
    }
}

// What the block holds at each clock reading: allocated and filled before the
// first, the passes' results written before the second.
TEST(MemoryBandwidthKernel, OnlyThePassesLieBetweenTheTwoClockReadings) {
    FakeHeap::reset(false);
    constexpr std::size_t kLanes = 2 * 1024 / sizeof(std::uint16_t);  // one 2 KiB array
    constexpr std::size_t kProcessed = kLanes - 256;                  // all but the last block
    auto holds = [](const std::uint16_t* a, std::size_t n, std::uint16_t v) {
        return std::all_of(a, a + n, [v](std::uint16_t x) { return x == v; });
    };
    std::vector<std::string> states;
    KernelSeam seam;
    seam.allocate = &FakeHeap::allocate;
    // The clock doubles as a probe: at each reading it describes the block as it stands at that
    // moment.
    seam.clock = [&] {
        std::string state = FakeHeap::given == nullptr ? "no block" : "block";
        if (FakeHeap::given != nullptr) {
            auto* addend = reinterpret_cast<const std::uint16_t*>(
                arrayBase(reinterpret_cast<std::uintptr_t>(FakeHeap::given)));
            if (holds(addend, kLanes, 33) && holds(addend + kLanes, kLanes, 55)) {
                state += ", filled";
            }
            // One block of 256 elements takes part in no pass, so 768 of the 1,024 are compared.
            // The poison reads as 0xA5A5, so memory left over from earlier use cannot pass for
            // results.
            if (holds(addend + 2 * kLanes, kProcessed, 4'268)) state += ", results";
        }
        states.push_back(state);
        // 1,000,002 us apart, across a second boundary.
        return states.size() == 1 ? timeval{10, 999'999} : timeval{12, 1};
    };
    // Two seconds less 999,998 us: the difference of the microsecond parts is negative here.
    EXPECT_EQ(memoryBandwidthKernel(2, 1, seam), 1'000'002);
    EXPECT_EQ(states, (std::vector<std::string>{"block, filled", "block, filled, results"}));
    EXPECT_EQ(FakeHeap::requests.size(), 1u);
}

TEST(MemoryBandwidthKernel, RefusesNegativePassesBeforeAllocating) {
    // A size of 1 KiB is valid, so the exception can come only from the pass count.
    EXPECT_THROW(memoryBandwidthKernel(1, -1), std::invalid_argument);
}

}  // namespace
}  // namespace quintora::mem
