#include "terminal/format.h"

#include <cmath>
#include <cstdio>

namespace quintora::terminal {
namespace {

std::string grouped(const std::string& digits) {
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

std::string formatNumber(double value) {
    if (!std::isfinite(value)) return std::to_string(value);
    const double tenths = std::round(std::fabs(value) * 10);
    const double whole = std::floor(tenths / 10);
    const int fraction = static_cast<int>(tenths - whole * 10);
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.0f", whole);
    std::string text = value < 0 && tenths > 0 ? "-" : "";
    text += grouped(digits);
    if (fraction != 0) text += '.' + std::to_string(fraction);
    return text;
}

std::string formatOneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string formatPercent(double percent) {
    return formatOneDecimal(percent) + " %";
}

std::string formatDuration(double seconds) {
    long total = seconds > 0 ? std::lround(seconds) : 0;
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    }
    return text;
}

}  // namespace quintora::terminal
