#include "result/statistics.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace quintora::result {

Summary summarize(std::span<const double> values) {
    if (values.empty()) throw std::invalid_argument("no values to summarise");
    std::vector<double> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    Summary s;
    s.runs = static_cast<int>(n);
    s.min = sorted.front();
    s.max = sorted.back();
    s.median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    const double mean = std::accumulate(sorted.begin(), sorted.end(), 0.0) / static_cast<double>(n);
    if (n > 1 && mean != 0) {
        double squares = 0;
        for (double v : sorted) squares += (v - mean) * (v - mean);
        s.cvPercent = 100 * std::sqrt(squares / static_cast<double>(n - 1)) / std::fabs(mean);
    }
    return s;
}

}  // namespace quintora::result
