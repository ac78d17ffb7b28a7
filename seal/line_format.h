#pragma once
// The form of a sealed result line, shared by the sealing, the verifier and the
// host: "qvout:" F "|" score code "|" integrity code, upper-case hex, no line end.

#include <cstddef>
#include <string_view>

namespace quintora::seal {

inline constexpr std::string_view kLinePrefix = "qvout:";
inline constexpr char kFieldSeparator = '|';

}  // namespace quintora::seal
