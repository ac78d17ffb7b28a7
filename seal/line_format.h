#pragma once
// The form of a sealed result line, shared by the sealing, the verifier and the
// host: "qvout:" F "|" score code "|" integrity code, upper-case hex, no line
// end, where F is the hex text of the IV followed by that of the cipher blocks.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quintora::seal {

inline constexpr std::string_view kLinePrefix = "qvout:";
inline constexpr char kFieldSeparator = '|';

inline constexpr std::size_t kIvBytes = 16;
inline constexpr std::size_t kBlockBytes = 16;  // an AES block, the unit of the padding
inline constexpr std::size_t kCodeBytes = 32;   // an HMAC-SHA256 code

// Every byte of a hex text is two characters.
inline constexpr std::size_t kIvHexLength = 2 * kIvBytes;
inline constexpr std::size_t kBlockHexLength = 2 * kBlockBytes;
inline constexpr std::size_t kCodeHexLength = 2 * kCodeBytes;

// The processor, memory and graphics modules draw every IV byte in this range;
// the disk module's IV may hold any byte.
inline constexpr std::uint8_t kIvByteMin = 1;
inline constexpr std::uint8_t kIvByteMax = 99;

}  // namespace quintora::seal
