// The timed loop on small hand-filled arrays: what each lane computes and which
// bytes a run writes.
#include "mem/stream_loop.h"

#include <gtest/gtest.h>

#include <array>

namespace quintora::mem {
namespace {

constexpr std::size_t kLanesPerBlock = kBlockBytes / sizeof(std::uint16_t);
constexpr std::uint16_t kUntouched = 0xBEEF;

// Three blocks per array: two processed, one left for the prefetch of the next
// block and to show that the loop stops where it is told.
struct Arrays {
    alignas(64) std::array<std::uint16_t, 3 * kLanesPerBlock> addend{};
    alignas(64) std::array<std::uint16_t, 3 * kLanesPerBlock> multiplicand{};
    alignas(64) std::array<std::uint16_t, 3 * kLanesPerBlock> result{};
    Arrays() { result.fill(kUntouched); }
    void run(std::uint64_t blocks, std::uint64_t passes) {
        streamPasses(addend.data(), multiplicand.data(), result.data(), blocks, passes);
    }
};

TEST(StreamLoop, EveryLaneAddsSaturatedToTheWrappedProduct) {
    struct Case {
        std::uint16_t addend, multiplicand, result;
    } cases[] = {
        {33, 55, 4'268},          // the module's fills: no wrap, no saturation
        {0, 1'000, 11'464},       // 77,000 keeps its low 16 bits
        {60'000, 1'000, 65'535},  // 60,000 + 11,464 saturates
        {65'535, 0, 65'535},     {0, 0, 0},
    };
    Arrays a;
    // Cycle the cases through every lane position of every group of both blocks.
    for (std::size_t i = 0; i < 2 * kLanesPerBlock; ++i) {
        a.addend[i] = cases[i % std::size(cases)].addend;
        a.multiplicand[i] = cases[i % std::size(cases)].multiplicand;
    }
    a.run(2, 1);
    for (std::size_t i = 0; i < 2 * kLanesPerBlock; ++i) {
        ASSERT_EQ(a.result[i], cases[i % std::size(cases)].result) << "lane " << i;
    }
    for (std::size_t i = 2 * kLanesPerBlock; i < a.result.size(); ++i) {
        ASSERT_EQ(a.result[i], kUntouched) << "lane " << i;
    }
}

TEST(StreamLoop, RepeatedPassesLeaveTheSourcesAloneAndNoPassesWriteNothing) {
    Arrays a;
    a.addend.fill(33);
    a.multiplicand.fill(55);
    a.run(2, 0);
    EXPECT_EQ(a.result[0], kUntouched);
    a.run(0, 3);
    EXPECT_EQ(a.result[0], kUntouched);
    a.run(1, 3);
    for (std::size_t i = 0; i < a.result.size(); ++i) {
        ASSERT_EQ(a.result[i], i < kLanesPerBlock ? 4'268 : kUntouched) << "lane " << i;
        ASSERT_EQ(a.addend[i], 33);
        ASSERT_EQ(a.multiplicand[i], 55);
    }
}

}  // namespace
}  // namespace quintora::mem
