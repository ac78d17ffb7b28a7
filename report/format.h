#pragma once
// Texts of the report and of the terminal listings beside the terminal's own
// number format (terminal/format.h), which they share with `quintora show`.

#include <string>
#include <string_view>
#include <vector>

#include "terminal/text.h"

namespace quintora::report {

// A signed change with one decimal: "+18.2 %", "-0.4 %".
std::string formatChange(double percent);

using terminal::characters;
using terminal::joined;

}  // namespace quintora::report
