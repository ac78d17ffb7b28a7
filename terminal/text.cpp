/*
 * Counts UTF-8 characters and joins text parts for column layouts.
 */
#include "terminal/text.h"

namespace quintora::terminal {

std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    // Continuation bytes look like 10xxxxxx and are skipped, so "ä" (C3 A4) counts once.
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const std::string& p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += separator;
        out += p;
    }
    return out;
}

}  // namespace quintora::terminal
