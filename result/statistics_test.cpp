#include "result/statistics.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quintora::result
