#pragma once
// Numbers and durations as the terminal shows them.

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace quintora::terminal {

// Thousands separated by commas; a fraction, if any, to one decimal:
// 414210944 -> "414,210,944", 102.5 -> "102.5".
std::string formatNumber(double value);

// Three significant digits and a k, M, G or T from 10,000 on, for where room
// is short: 1234567890 -> "1.23G", 9999 -> "9,999".
std::string formatCompact(double value);

// The text broken at spaces into lines of at most width characters, the
// first line after first, the others after next (both counted in the width;
// a word too long for a line is broken); every line ends in a newline.
std::string wrapped(const std::string& text, std::size_t width, const std::string& first,
                    const std::string& next);

// The text as a line, or with a width wrapped to it (wrapped, no indent).
std::string fittedText(const std::string& text, std::optional<std::size_t> width);

// A result's tags as "key=value" words, by key: "board=x570 os=debian".
std::string formatTags(const std::map<std::string, std::string>& tags);

// With exactly one decimal: "1.0".
std::string formatOneDecimal(double value);

// A coefficient of variation: "1.2 %".
std::string formatPercent(double percent);

// Whole seconds as "m:ss" (or "h:mm:ss" from an hour).
std::string formatDuration(double seconds);

}  // namespace quintora::terminal
