#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quintora {

// Fills the buffer from the operating system's secure random source, reading
// until every byte has arrived. Throws std::system_error when the source fails.
void secureRandom(std::span<std::uint8_t> out);

// Text of the given length whose characters are drawn uniformly from the
// alphabet (at most 256 characters) with the secure random source.
std::string randomText(std::size_t length, std::string_view alphabet);

}  // namespace quintora
