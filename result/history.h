#pragma once
// What earlier results of the same machine say of a median: the range of
// their medians. The interval of a median describes one invocation of
// quintora; a machine whose load drifts moves medians further than that.

#include <map>
#include <optional>
#include <string>

namespace quintora::result {

// The range of the medians of the last results of one metric.
struct Spread {
    double low = 0;
    double high = 0;
    int results = 0;  // how many results' medians
};

// The fewest earlier results whose medians make a spread worth showing.
inline constexpr int kFewestForSpread = 2;

// Per metricKey ("cpu.int", "disk.write"), each with at least kFewestForSpread results.
using History = std::map<std::string, Spread>;

// The metric's spread, when the history has one.
std::optional<Spread> spreadOf(const History& history, const std::string& key);

// The median lies below or above the spread.
bool outside(const Spread& spread, double median);

}  // namespace quintora::result
