/*
 * Condenses a set of values into median, range, sample CV and a confidence interval of the median.
 * summarize sorts a copy and passes it to medianInterval, which gets an order k from intervalOrder
 * and indexes the values with it. medianInterval does not sort, so its input must be ascending and
 * not empty.
 */
#include "result/statistics.h"

#include <math.h>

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
    s.interval = medianInterval(sorted);
    return s;
}

double orderStatisticCoverage(int n, int k) {
    // Binomial terms through logarithms: 2^-n underflows long before the run
    // counts an imported document may hold.
    // lgamma_r: lgamma writes the global signgam, a race between the
    // service's threads that summarise submissions at once.
    auto logGamma = [](double x) {
        int sign = 0;
        return ::lgamma_r(x, &sign);
    };
    double below = 0;
    for (int i = 0; i < k; ++i) {
        below += std::exp(logGamma(n + 1.0) - logGamma(i + 1.0) - logGamma(n - i + 1.0) -
                          n * std::log(2.0));
    }
    return std::max(0.0, 1 - 2 * below);
}

int intervalOrder(int n) {
    // Coverage falls as k grows, so the first order short of the limit ends the search. For 10
    // values k = 2 covers 97.9 % and k = 3 only 89 %, so 2 is taken.
    int k = 1;
    while (k + 1 <= (n + 1) / 2 && orderStatisticCoverage(n, k + 1) >= kIntervalCoverage) ++k;
    return k;
}

MedianInterval medianInterval(std::span<const double> sorted) {
    const int n = static_cast<int>(sorted.size());
    const int k = intervalOrder(n);
    // k counts from 1 and the index from 0: for n = 10 and k = 2 these are sorted[1] and
    // sorted[8].
    return {sorted[k - 1], sorted[n - k], orderStatisticCoverage(n, k)};
}

MedianInterval intervalOf(const Summary& s) {
    if (s.interval) return *s.interval;
    return {s.min, s.max, orderStatisticCoverage(s.runs, 1)};
}

}  // namespace quintora::result
