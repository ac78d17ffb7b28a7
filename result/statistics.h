#pragma once
// The summary of a measurement's verified runs.

#include <span>

namespace quintora::result {

struct Summary {
    double median = 0;
    double min = 0;
    double max = 0;
    double cvPercent = 0;  // sample standard deviation over the mean, in percent
    int runs = 0;          // how many values it summarises
};

// Summarises the values (at least one). The coefficient of variation of a
// single value, or of values whose mean is 0, is 0.
Summary summarize(std::span<const double> values);

}  // namespace quintora::result
