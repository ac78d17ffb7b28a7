#pragma once
// Texts of the report and of the terminal listings beside the terminal's own
// number format (terminal/format.h), which they share with `quintora show`.

#include <string>
#include <string_view>
#include <vector>

namespace quintora::report {

// A signed change with one decimal: "+18.2 %", "-0.4 %".
std::string formatChange(double percent);

// Characters, not bytes, of UTF-8 text: what a column or a label takes.
std::size_t characters(std::string_view text);

// The items with the separator between them.
std::string joined(const std::vector<std::string>& items, std::string_view separator = ", ");

}  // namespace quintora::report
