#pragma once
#include <cstdint>
#include <span>

namespace quintora {

// Fills the buffer from the operating system's secure random source, reading
// until every byte has arrived. Throws std::system_error when the source fails.
void secureRandom(std::span<std::uint8_t> out);

}  // namespace quintora
