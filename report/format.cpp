#include "report/format.h"

#include <cstdio>

namespace quintora::report {

std::string formatChange(double percent) {
    char text[64];
    std::snprintf(text, sizeof text, "%+.1f %%", percent);
    return text;
}

std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

}  // namespace quintora::report
