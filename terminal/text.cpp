/*
 * Wraps and joins text for printing. Widths count UTF-8 characters by their first bytes, so a
 * multi-byte character takes one place and is not split at a cut. brokenLines fills one open line
 * word by word, using characters for widths and bytesOf for cuts.
 */
#include "terminal/text.h"

#include <algorithm>

namespace quintora::terminal {

std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

namespace {

// The bytes of text's first n characters.
std::size_t bytesOf(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        // Stops at the first byte of character n + 1, so the last counted character keeps its
        // continuation bytes: one character of "éa" gives 2.
        if (starts && n-- == 0) break;
    }
    return i;
}

}  // namespace

std::vector<std::string> brokenLines(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    auto add = [&](std::string_view word) {
        // With width 5, "ab abcdefg" gives "ab", "abcde" and "fg", the last still open for the
        // next word. Width 0 would cut nothing and loop forever.
        while (characters(word) > width) {
            if (!line.empty()) lines.push_back(std::move(line));
            const std::size_t cut = bytesOf(word, width);
            lines.emplace_back(word.substr(0, cut));
            line.clear();
            word.remove_prefix(cut);
        }
        if (word.empty()) return;
        if (!line.empty() && characters(line) + 1 + characters(word) > width) {
            lines.push_back(std::move(line));
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
    };
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = std::min(text.find(' ', start), text.size());
        add(text.substr(start, end - start));
        start = end + 1;
    }
    // Empty text still gives one empty line.
    if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
    return lines;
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
