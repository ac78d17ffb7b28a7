#pragma once
// Text from outside (host and processor names, module output, anything read
// from a result file) as a terminal shows it: seen, never obeyed.

#include <string>
#include <string_view>

namespace quintora::terminal {

// The text with what a terminal would act on or hide written as visible
// escapes: control characters (\e, \r, \n, \t, \xHH; DEL and C1 controls as
// \u007f, \u0085),
// bidirectional controls and line separators (\u202e, \u2028, ...), a byte
// order mark (\ufeff), and bytes outside any UTF-8 character (\xHH).
std::string visible(std::string_view text);

// The same, except that line ends (LF, and CR LF) stay line ends: what a
// whole printout, made of lines, becomes.
std::string visibleLines(std::string_view text);

// How many bytes at the end of text may be the start of something that the
// next bytes complete (a UTF-8 character cut short, a CR before its LF), so
// that a stream escapes them only once it knows.
std::size_t unfinishedTail(std::string_view text);

}  // namespace quintora::terminal
