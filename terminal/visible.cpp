#include "terminal/visible.h"

#include <cstdio>

#include "result/text.h"

namespace quintora::terminal {
namespace {

// Code points that reorder, hide or break the text around them.
bool isFormatControl(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029 || c == 0xFEFF;
}

std::string escaped(char32_t c) {
    switch (c) {
        case 0x1B:
            return "\\e";
        case '\r':
            return "\\r";
        case '\n':
            return "\\n";
        case '\t':
            return "\\t";
        default:
            break;
    }
    // DEL as \u007f, not \x7f: JSON may carry it raw, and its printout stays JSON.
    char text[12];
    std::snprintf(text, sizeof text, c < 0x7F ? "\\x%02x" : "\\u%04x", static_cast<unsigned>(c));
    return text;
}

std::string escapedText(std::string_view text, bool keepLines) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const result::Utf8Char c = result::firstUtf8Char(text);
        if (c.length == 0) {
            char byte[5];
            std::snprintf(byte, sizeof byte, "\\x%02x", static_cast<unsigned char>(text[0]));
            out += byte;
            text.remove_prefix(1);
            continue;
        }
        const bool control = c.code < 0x20 || c.code == 0x7F || (c.code >= 0x80 && c.code < 0xA0);
        const bool lineEnd = c.code == '\n' || (c.code == '\r' && text.starts_with("\r\n"));
        if ((control && !(keepLines && lineEnd)) || isFormatControl(c.code)) {
            out += escaped(c.code);
        } else {
            out.append(text.substr(0, c.length));
        }
        text.remove_prefix(c.length);
    }
    return out;
}

}  // namespace

std::string visible(std::string_view text) {
    return escapedText(text, false);
}

std::string visibleLines(std::string_view text) {
    return escapedText(text, true);
}

std::size_t unfinishedTail(std::string_view text) {
    if (text.ends_with('\r')) return 1;
    // A UTF-8 character is at most four bytes: a cut one starts in the last three.
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation: look further back
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

}  // namespace quintora::terminal
