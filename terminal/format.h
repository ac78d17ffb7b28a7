#pragma once
// Numbers and durations as the terminal shows them.

#include <string>

namespace quintora::terminal {

// Thousands separated by commas; a fraction, if any, to one decimal:
// 414210944 -> "414,210,944", 102.5 -> "102.5".
std::string formatNumber(double value);

// With exactly one decimal: "1.0".
std::string formatOneDecimal(double value);

// A coefficient of variation: "1.2 %".
std::string formatPercent(double percent);

// Whole seconds as "m:ss" (or "h:mm:ss" from an hour).
std::string formatDuration(double seconds);

}  // namespace quintora::terminal
