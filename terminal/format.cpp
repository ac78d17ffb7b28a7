/*
 * Turns numbers, durations, tags and longer texts into what a terminal prints. The number
 * functions round before they choose digits, units or fields, so that a carry reaches the larger
 * part. formatCompact() hands small and non-finite values to formatNumber(), and fittedText()
 * wraps through wrapped().
 */
#include "terminal/format.h"

#include <cmath>
#include <cstdio>

#include "terminal/text.h"

namespace quintora::terminal {
namespace {

// Expects bare digits, since a sign would be counted as one. A comma goes where a multiple of
// three digits is left: in "414210" before index 3.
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
    // Rounding to tenths first lets the carry reach the whole part: 9.96 gives 100 tenths, so
    // whole 10, fraction 0 and "10".
    const double tenths = std::round(std::fabs(value) * 10);
    const double whole = std::floor(tenths / 10);
    const int fraction = static_cast<int>(tenths - whole * 10);
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.0f", whole);
    // A negative value that rounds to zero, such as -0.04, gets no sign.
    std::string text = value < 0 && tenths > 0 ? "-" : "";
    text += grouped(digits);
    if (fraction != 0) text += '.' + std::to_string(fraction);
    return text;
}

std::string formatCompact(double value) {
    if (!std::isfinite(value) || std::fabs(value) < 10000) return formatNumber(value);
    static const char* const kUnits[] = {"k", "M", "G", "T"};
    double scaled = value;
    for (const char* unit : kUnits) {
        scaled /= 1000;
        const double size = std::fabs(scaled);
        // The limits lie where rounding would add a digit: 9.995 with two decimals could print as
        // 10.00. 999950 skips k at 999.95 and becomes "1.00M"; T has no unit after it, so 1e15 is
        // "1000T".
        const char* format = size < 9.995 ? "%.2f%s" : size < 99.95 ? "%.1f%s" : "%.0f%s";
        if (size >= 999.5 && unit != kUnits[3]) continue;  // rounds up to the next unit
        char text[32];
        std::snprintf(text, sizeof text, format, scaled, unit);
        return text;
    }
    return formatNumber(value);
}

std::string wrapped(const std::string& text, std::size_t width, const std::string& first,
                    const std::string& next) {
    // The wider prefix counts for every line, so all break at the same width whichever prefix they
    // get.
    const std::size_t indent = std::max(characters(first), characters(next));
    std::string out;
    const std::string* prefix = &first;
    for (const std::string& line :
         brokenLines(text, std::max<std::size_t>(width - std::min(width, indent), 1))) {
        out += *prefix + line + "\n";
        prefix = &next;
    }
    return out;
}

std::string fittedText(const std::string& text, std::optional<std::size_t> width) {
    return width ? wrapped(text, *width, "", "") : text + "\n";
}

std::string formatTags(const std::map<std::string, std::string>& tags) {
    std::string text;
    for (const auto& [key, value] : tags) {
        if (!text.empty()) text += ' ';
        text += key + "=" + value;
    }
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
    // Negative values and NaN fail the comparison and show as 0:00. Rounding comes before the
    // split, so 59.6 is "1:00" and 3599.5 is "1:00:00".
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
