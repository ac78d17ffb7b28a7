#pragma once
// The summary of a measurement's verified runs.

#include <optional>
#include <span>

namespace quintora::result {

// A distribution-free confidence interval of the median: two order statistics
// of the runs, and the chance that such an interval holds the true median
// whatever the scores' distribution (only that runs are independent).
struct MedianInterval {
    double low = 0;
    double high = 0;
    double coverage = 0;  // 0 to 1
};

struct Summary {
    double median = 0;
    double min = 0;
    double max = 0;
    double cvPercent = 0;  // sample standard deviation over the mean, in percent
    int runs = 0;          // how many values it summarises
    // None where a summary was read without one (a store column): take min-max.
    std::optional<MedianInterval> interval{};
};

// Summarises the values (at least one). The coefficient of variation of a
// single value, or of values whose mean is 0, is 0.
Summary summarize(std::span<const double> values);

// The coverage every interval aims at.
inline constexpr double kIntervalCoverage = 0.95;

// The chance that [x(k), x(n+1-k)] of n sorted runs holds the median:
// 1 - 2 P(Binomial(n, 1/2) < k).
double orderStatisticCoverage(int n, int k);

// The narrowest [x(k), x(n+1-k)] whose coverage reaches kIntervalCoverage;
// min-max (k = 1) when none does, with the coverage it has (75 % of 3 runs).
MedianInterval medianInterval(std::span<const double> sortedValues);

// The order k that medianInterval takes for n runs.
int intervalOrder(int n);

// The summary's interval, or its min-max when it has none.
MedianInterval intervalOf(const Summary& s);

}  // namespace quintora::result
