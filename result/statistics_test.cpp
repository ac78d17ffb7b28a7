#include "result/statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace quintora::result {
namespace {

struct Case {
    std::vector<double> values;
    double median, min, max, cvPercent;
};

TEST(Summarize, MedianRangeAndSampleCoefficientOfVariation) {
    const Case cases[] = {
        {{5}, 5, 5, 5, 0},
        {{3, 1, 2}, 2, 1, 3, 50},                 // sd 1 over mean 2
        {{10, 40, 20, 30}, 25, 10, 40, 51.6398},  // sd 12.9099 over mean 25
        {{0, 0}, 0, 0, 0, 0},
        {{100, 102, 98}, 100, 98, 102, 2},
    };
    for (const Case& c : cases) {
        Summary s = summarize(c.values);
        EXPECT_DOUBLE_EQ(s.median, c.median);
        EXPECT_DOUBLE_EQ(s.min, c.min);
        EXPECT_DOUBLE_EQ(s.max, c.max);
        EXPECT_NEAR(s.cvPercent, c.cvPercent, 1e-4);
        EXPECT_EQ(s.runs, static_cast<int>(c.values.size()));
    }
    EXPECT_THROW(summarize(std::vector<double>{}), std::invalid_argument);
}

TEST(Summarize, TheCoefficientOfVariationOfTwoRunsIsTheSampleOne) {
    // sd of {90, 110} with n - 1: 14.142; over the mean 100.
    EXPECT_NEAR(summarize(std::vector<double>{90, 110}).cvPercent, 14.1421, 1e-4);
}

// The coverage of [x(k), x(n+1-k)], from Pascal's triangle in whole numbers:
// 1 - 2 * (C(n,0) + ... + C(n,k-1)) / 2^n.
double coverageByCounting(int n, int k) {
    std::vector<std::uint64_t> row = {1};
    for (int i = 0; i < n; ++i) {
        std::vector<std::uint64_t> next(row.size() + 1, 0);
        for (std::size_t j = 0; j < row.size(); ++j) {
            next[j] += row[j];
            next[j + 1] += row[j];
        }
        row = next;
    }
    std::uint64_t below = 0;
    for (int i = 0; i < k; ++i) below += row[i];
    return 1 - 2 * double(below) / double(std::uint64_t(1) << n);
}

TEST(MedianInterval, TakesTheNarrowestOrderStatisticsThatCoverNinetyFivePercent) {
    struct Case {
        int n, k;
        double coverage;  // by hand: 1 - 2 * sum / 2^n
    } cases[] = {
        {1, 1, 0.0},
        {2, 1, 0.5},
        {3, 1, 0.75},          // 1 - 2/8: the most three runs can say
        {5, 1, 0.9375},        // 1 - 2/32
        {6, 1, 0.96875},       // 1 - 2/64
        {8, 1, 0.9921875},     // k = 2 covers only 1 - 2*9/256 = 93 %
        {9, 2, 0.9609375},     // 1 - 2*10/512
        {10, 2, 0.978515625},  // 1 - 2*11/1024; k = 3 covers 89 %
        {20, 6, 0.9586105346679688},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(intervalOrder(c.n), c.k) << c.n;
        EXPECT_NEAR(orderStatisticCoverage(c.n, c.k), c.coverage, 1e-12) << c.n;
        EXPECT_NEAR(orderStatisticCoverage(c.n, c.k), coverageByCounting(c.n, c.k), 1e-12) << c.n;
        // The next order would fall short.
        if (c.k + 1 <= (c.n + 1) / 2) {
            EXPECT_LT(coverageByCounting(c.n, c.k + 1), 0.95) << c.n;
        }
    }
    std::vector<double> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const Summary s = summarize(ten);
    ASSERT_TRUE(s.interval);
    EXPECT_EQ(s.interval->low, 2);
    EXPECT_EQ(s.interval->high, 9);
    EXPECT_EQ(summarize(std::vector<double>{3, 1, 2}).interval->low, 1);
}

// Drawn samples of a known median: the share of intervals that hold it is
// the coverage claimed (within what 20,000 draws can tell).
TEST(MedianInterval, HoldsTheMedianAsOftenAsItClaims) {
    std::mt19937_64 random(12345);
    for (int n : {3, 5, 10}) {
        int held = 0;
        const int draws = 20000;
        for (int d = 0; d < draws; ++d) {
            std::vector<double> v(n);
            // Skewed, as run times are: the cube of a uniform draw, median 1/8.
            for (double& x : v) x = std::pow(double(random() >> 11) / double(1ull << 53), 3);
            std::sort(v.begin(), v.end());
            const MedianInterval i = medianInterval(v);
            held += i.low <= 0.125 && 0.125 <= i.high;
        }
        EXPECT_NEAR(double(held) / draws, orderStatisticCoverage(n, intervalOrder(n)), 0.01) << n;
    }
}

}  // namespace
}  // namespace quintora::result
