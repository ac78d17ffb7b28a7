#pragma once
// Text helpers of everything printed for a person: the terminal's tables and
// the report's.

#include <string>
#include <string_view>
#include <vector>

namespace quintora::terminal {

// Characters, not bytes, of UTF-8 text: what a column or a label takes.
std::size_t characters(std::string_view text);

// The parts with the separator between them; empty parts are left out, with
// their separator, so that a missing detail leaves no ", ," behind.
std::string joined(const std::vector<std::string>& parts, std::string_view separator = ", ");

// The text in lines of at most width characters (width at least 1), broken
// at spaces, and inside a word only where the word alone is wider.
std::vector<std::string> brokenLines(std::string_view text, std::size_t width);

}  // namespace quintora::terminal
