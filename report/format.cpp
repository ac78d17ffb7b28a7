#include "report/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace quintora::report {

std::string formatNumber(double value) {
    if (!std::isfinite(value)) return "n/a";
    char text[64];
    // Below 2^53 every whole double prints exactly without an exponent.
    if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0) {
        std::snprintf(text, sizeof text, "%.0f", value);
        return text;
    }
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end);
}

std::string formatPercent(double percent) {
    char text[64];
    std::snprintf(text, sizeof text, "%+.1f %%", percent);
    return text;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

}  // namespace quintora::report
