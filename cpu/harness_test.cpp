/*
 * Checks the score arithmetic of the threaded tests without waiting for a clock. Each worker adds
 * a fixed number of passes, and the printed line is captured and verified before its value is
 * compared.
 */
#include "cpu/harness.h"

#include <gtest/gtest.h>

#include "cpu/chain.h"
#include "cpu/floating_point.h"
#include "cpu/integer.h"
#include "seal/verify.h"
#include "testing/support.h"

namespace quintora::cpu {
namespace {

// What a threaded test seals for the given passes per worker.
std::string sealedScore(int workers, double passesEach, std::uint64_t factor) {
    Result result(kChainSeconds);
    std::string line = testkit::stdoutOf([&] {
        runWorkersAndSeal(
            workers, [&result, passesEach] { result.addResult(passesEach); }, result, factor,
            "harness-checksum");
    });
    seal::Verdict v =
        seal::verifyLine(seal::Module::cpu, line, "harness-checksum", testkit::buildKeys());
    EXPECT_TRUE(v.accepted) << v.reason;
    return v.value;
}

TEST(ThreadedTests, SealTheirFactorTimesTheCeilingOfPassesPerSecond) {
    // 1000 / 6 is 166.67, rounded up to 167, then times 4. Rounding after the multiplication would
    // give 667 instead.
    EXPECT_EQ(sealedScore(1, 1000, kIntFactor), "668");
    EXPECT_EQ(sealedScore(1, 1000, kFloatFactor), "334");
    EXPECT_EQ(sealedScore(4, 25'000'000, kIntFactor), "66666668");
    EXPECT_EQ(sealedScore(4, 25'000'000, kFloatFactor), "33333334");
    EXPECT_EQ(sealedScore(0, 1000, kIntFactor), "0");
}

}  // namespace
}  // namespace quintora::cpu
