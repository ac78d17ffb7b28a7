#include "cpu/argon2_hashing.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quintora::cpu {
namespace {

// Small enough to hash many times a second.
constexpr ArgonCost kSmall{1, 1024};

TEST(ArgonHashTest, ScoreIsHundredTimesMeanProcessorSecondsPerHash) {
    struct Case {
        ArgonTally tally;
        std::uint64_t score;
    } cases[] = {
        {{1, 1'500'000}, 150},
        {{3, 5'000'000}, 166},
        {{50, 40'000'000}, 80},
        {{1, 999'999}, 99},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(argonScore(c.tally), c.score) << c.tally.hashes << " " << c.tally.cpuMicroseconds;
    }
}

TEST(ArgonHashTest, HashesUntilTheWholeSecondMarkAndSumsTheirProcessorTime) {
    Timer timer;
    ArgonTally tally = argonHashes(timer, 1, 2, kSmall);
    EXPECT_EQ(timer.secondsElapsed(), 1);
    EXPECT_GT(tally.hashes, 10);
    EXPECT_GT(tally.cpuMicroseconds, 0);
    EXPECT_LT(tally.cpuMicroseconds, 2 * 1'100'000);  // two lanes, about a second
    EXPECT_EQ(argonHashes(timer, 0, 1, kSmall).hashes, 1);
}

// A call the library refuses returns at once; counted as a hash it would seal
// the best score there is.
TEST(ArgonHashTest, RefusedHashIsAnErrorNotAScore) {
    struct Case {
        std::int32_t threads;
        ArgonCost cost;
        const char* message;
    } cases[] = {
        {0, kSmall, "argon2id_hash_raw: Too few lanes"},
        {-1, kSmall, "argon2id_hash_raw: Memory cost is too small"},  // 2^32 - 1 lanes
        {9, {1, 64}, "argon2id_hash_raw: Memory cost is too small"},
    };
    for (const Case& c : cases) {
        Timer timer;
        try {
            argonHashes(timer, 0, c.threads, c.cost);
            ADD_FAILURE() << c.threads << " threads gave no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace quintora::cpu
