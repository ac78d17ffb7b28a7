/*
 * Tests the Argon2 measurement mostly without its cost. The score formula is checked on fixed
 * tallies, and a fake library with fake clocks then drives the complete seven-second test through
 * to its sealed output line. Real hashes at a small memory cost cover what the fake cannot show:
 * actual processor time and the library's own refusals.
 */
#include "cpu/argon2_hashing.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cpu/workers.h"
#include "seal/verify.h"
#include "testing/support.h"

namespace quintora::cpu {
namespace {

// Small enough to hash many times a second.
constexpr ArgonCost kSmall{1, 1024};

// The score is cut off, not rounded: 5,000,000 microseconds over 3 hashes is 1.6667 seconds and
// scores 166, and 999,999 over one hash scores 99.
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

// One call of the library as the test made it.
struct HashCall {
    std::uint32_t passes, memoryKiB, lanes;
    // Held as copies, because the pointers passed to the hash refer to local arrays of argonHashes
    // that no longer exist when the test looks at them.
    std::string password, salt;
    std::size_t tagLength;
};

// Stands in for the library and both clocks: every hash "takes" one second of
// the stopwatch and 1.5 processor seconds.
struct FakeArgon {
    std::vector<HashCall> calls;
    std::int64_t cpu = 0;
    // The functions capture this object's address, so it must stay alive and in place while the
    // seam is in use.
    ArgonSeam seam() {
        ArgonSeam s;
        s.hash = [this](std::uint32_t passes, std::uint32_t memoryKiB, std::uint32_t lanes,
                        const void* password, std::size_t passwordLength, const void* salt,
                        std::size_t saltLength, void*, std::size_t tagLength) {
            calls.push_back({passes, memoryKiB, lanes,
                             std::string(static_cast<const char*>(password), passwordLength),
                             std::string(static_cast<const char*>(salt), saltLength), tagLength});
            // Advances between the two clock readings around the hash, so each call is charged
            // exactly this amount.
            cpu += 1'500'000;
            return 0;
        };
        s.cpuMicroseconds = [this] { return cpu; };
        // The stopwatch is the number of calls so far. It reads 7 after the seventh hash, which
        // ends the loop.
        s.secondsElapsed = [this] { return static_cast<std::int32_t>(calls.size()); };
        return s;
    }
};

TEST(ArgonHashTest, HashesForSevenSecondsAtTheFixedCostAndSealsTheMean) {
    FakeArgon argon;
    // The constructor does all the work, including printing, so creating a temporary is the whole
    // run.
    std::string line = testkit::stdoutOf([&] { ArgonHashTest(3, "argon-checksum", argon.seam()); });
    seal::Verdict v =
        seal::verifyLine(seal::Module::cpu, line, "argon-checksum", testkit::buildKeys());
    ASSERT_TRUE(v.accepted) << v.reason;
    // Seven hashes of 1.5 processor seconds average 1.5, which scores 150.
    EXPECT_EQ(v.value, "150");
    ASSERT_EQ(argon.calls.size(), 7u) << "one hash per second until the 7-second mark";
    for (const HashCall& c : argon.calls) {
        EXPECT_EQ(c.passes, 10u);
        EXPECT_EQ(c.memoryKiB, 262'144u);
        EXPECT_EQ(c.lanes, 3u);
        EXPECT_EQ(c.password, std::string(16, 'p'));
        EXPECT_EQ(c.salt, std::string(16, 's'));
        EXPECT_EQ(c.tagLength, 16u);
    }
}

TEST(ArgonHashTest, LanesAboveTheWorkerLimitAreRefusedBeforeAnyHash) {
    FakeArgon argon;
    // With a limit of 0 seconds the loop ends after its first hash, so the accepted call below
    // makes exactly one.
    auto never = [] { return 0; };
    EXPECT_THROW(argonHashes(never, 0, kMaxWorkers + 1, kArgonCost, argon.seam()),
                 std::invalid_argument);
    EXPECT_TRUE(argon.calls.empty());
    argonHashes(never, 0, kMaxWorkers, kArgonCost, argon.seam());
    ASSERT_EQ(argon.calls.size(), 1u);
    EXPECT_EQ(argon.calls[0].lanes, static_cast<std::uint32_t>(kMaxWorkers));
}

TEST(ArgonHashTest, RealHashesUntilTheWholeSecondMarkSumTheirProcessorTime) {
    Timer timer;
    auto elapsed = [&timer] { return timer.secondsElapsed(); };
    ArgonTally tally = argonHashes(elapsed, 1, 2, kSmall);
    // The loop stops at the first reading of 1, and these hashes are short enough that the last
    // one does not run into the next second.
    EXPECT_EQ(timer.secondsElapsed(), 1);
    EXPECT_GT(tally.hashes, 10);
    EXPECT_GT(tally.cpuMicroseconds, 0);
    EXPECT_LT(tally.cpuMicroseconds, 2 * 1'100'000);  // two lanes, about a second
    // The timer is already past the limit, yet one hash is still made because the time is checked
    // after each hash.
    EXPECT_EQ(argonHashes(elapsed, 0, 1, kSmall).hashes, 1);
}

// A call the library refuses returns at once; counted as a hash it would seal
// the best score there is.
TEST(ArgonHashTest, RefusedHashIsAnErrorNotAScore) {
    // Argon2 needs at least 8 KiB of memory per lane, so nine lanes need 72 KiB and the 64 given
    // are too few.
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
        try {
            argonHashes([] { return 0; }, 0, c.threads, c.cost);
            // Without this, a call that returned normally would let the case pass.
            ADD_FAILURE() << c.threads << " threads gave no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace quintora::cpu
