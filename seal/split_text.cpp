/*
 * Rebuilds a text by XORing its two blocks into a buffer, then copying characters until the first
 * zero byte or the end.
 */
#include "seal/split_text.h"

#include <vector>

namespace quintora::seal {

std::string joinSplitText(const SplitText& split) {
    std::vector<char> buffer(split.size);
    for (std::size_t i = 0; i < split.size; ++i) {
        buffer[i] = static_cast<char>(split.first[i] ^ split.second[i]);
    }
    std::string text;
    for (char c : buffer) {
        if (c == '\0') break;
        text.push_back(c);
    }
    return text;
}

}  // namespace quintora::seal
