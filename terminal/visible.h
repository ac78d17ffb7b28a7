#pragma once
// Text from outside (host and processor names, module output, anything read
// from a result file) as a terminal shows it: seen, never obeyed.

#include <string>
#include <string_view>

namespace quintora::terminal {

// The text with what a terminal would act on or hide written as visible
// escapes: control characters (\e, \r, \n, \t, \xHH; C1 controls as \u0085),
// bidirectional controls and line separators (\u202e, \u2028, ...), a byte
// order mark (\ufeff), and bytes outside any UTF-8 character (\xHH).
std::string visible(std::string_view text);

}  // namespace quintora::terminal
