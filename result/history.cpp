/*
 * Looks up a metric's spread and tells whether a median falls beyond it; a median equal to an end
 * lies inside.
 */
#include "result/history.h"

namespace quintora::result {

std::optional<Spread> spreadOf(const History& history, const std::string& key) {
    auto it = history.find(key);
    if (it == history.end()) return std::nullopt;
    return it->second;
}

bool outside(const Spread& spread, double median) {
    return median < spread.low || median > spread.high;
}

}  // namespace quintora::result
