#pragma once
// Numbers as the pages and the terminal texts of results show them.

#include <string>
#include <string_view>
#include <vector>

namespace quintora::report {

// A whole number without decimals ("110"), anything else in its shortest exact
// form ("105.5"); "n/a" for infinity and NaN.
std::string formatNumber(double value);

// A signed change with one decimal: "+18.2 %", "-0.4 %".
std::string formatPercent(double percent);

// The items with the separator between them.
std::string joined(const std::vector<std::string>& items, std::string_view separator = ", ");

}  // namespace quintora::report
