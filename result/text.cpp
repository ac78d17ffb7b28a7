/*
 * Makes bytes of unknown encoding fit for JSON and cuts text between characters. firstUtf8Char is
 * the one decoder: checking, escaping and cutting all step forward by the length it returns and
 * take 0 as a single byte outside any character. escapeNonUtf8 leaves UTF-8 alone and may run
 * again on its own output, while escapeText doubles the backslashes of its escapes on a second
 * pass, so escapeTexts has to run once per document.
 */
#include "result/text.h"

namespace quintora::result {
namespace {

bool continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

void appendHex(std::string& out, unsigned char byte) {
    constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether a backslash before `rest` would be read as the start of an escape.
bool escapeFollows(std::string_view rest) {
    if (rest.empty()) return false;
    // escapeText writes such a byte as \xHH, so an undoubled backslash before it would pair with
    // that escape's own backslash when read back.
    if (rest[0] == '\\' || firstUtf8Char(rest).length == 0) return true;
    return rest.size() >= 3 && rest[0] == 'x' && isHexDigit(rest[1]) && isHexDigit(rest[2]);
}

// Rebuilds the value recursively, member names included; numbers, booleans and null come back as
// they are.
template <class Change>
nlohmann::json withTexts(const nlohmann::json& value, const Change& change) {
    if (value.is_string()) return change(value.get_ref<const std::string&>());
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const nlohmann::json& item : value) out.push_back(withTexts(item, change));
        return out;
    }
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, item] : value.items()) out[change(key)] = withTexts(item, change);
        return out;
    }
    return value;
}

}  // namespace

Utf8Char firstUtf8Char(std::string_view text) {
    if (text.empty()) return {};
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return {1, lead};
    std::size_t length = 0;
    char32_t code = 0, least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return {};
    }
    if (text.size() < length) return {};
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!continuation(byte)) return {};
        code = code << 6 | (byte & 0x3F);
    }
    // `least` is the smallest code point that needs this length: C0 AF decodes to 0x2F, below
    // 0x80, and is refused as overlong.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
    return {length, code};
}

bool isUtf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = firstUtf8Char(text).length;
        if (n == 0) return false;
        text.remove_prefix(n);
    }
    return true;
}

std::string escapeText(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const std::size_t n = firstUtf8Char(text).length;
        if (n == 0) {
            appendHex(out, static_cast<unsigned char>(text[0]));
            // Only one byte is dropped, so that what follows a broken lead byte is still kept: C3
            // 41 gives \xc3 and then A.
            text.remove_prefix(1);
            continue;
        }
        if (text[0] == '\\' && escapeFollows(text.substr(1))) out += '\\';
        out.append(text.substr(0, n));
        text.remove_prefix(n);
    }
    return out;
}

std::string escapeNonUtf8(std::string_view text) {
    // One bad byte sends the whole text through escapeText, so backslashes elsewhere in it may be
    // doubled too.
    return isUtf8(text) ? std::string(text) : escapeText(text);
}

nlohmann::json withUtf8Texts(const nlohmann::json& value) {
    return withTexts(value, escapeNonUtf8);
}

void escapeTexts(Document& doc) {
    const auto escape = [](std::string& text) { text = escapeText(text); };
    for (std::string* text : {&doc.toolName, &doc.toolVersion, &doc.started, &doc.finished}) {
        escape(*text);
    }
    doc.machine = withTexts(doc.machine, escapeText);
    doc.settings = withTexts(doc.settings, escapeText);
    if (doc.name) escape(*doc.name);
    // Map keys cannot be changed in place, so the map is rebuilt; escapeText is reversible, so
    // different keys stay different.
    std::map<std::string, std::string> tags;
    for (const auto& [key, value] : doc.tags) tags[escapeText(key)] = escapeText(value);
    doc.tags = std::move(tags);
    for (Measurement& m : doc.measurements) {
        for (Run& run : m.runs) {
            for (std::string* text : {&run.checksum, &run.line, &run.error}) escape(*text);
        }
    }
}

std::string_view cutAtCharacter(std::string_view text, std::size_t most) {
    std::size_t end = 0;
    while (end < text.size()) {
        // A byte outside any character has length 0; counting it as 1 keeps the loop moving. "ab"
        // followed by C3 A9 with `most` 3 stops at 2, since 2 + 2 exceeds 3.
        const std::size_t n = std::max<std::size_t>(firstUtf8Char(text.substr(end)).length, 1);
        if (end + n > most) break;
        end += n;
    }
    return text.substr(0, end);
}

}  // namespace quintora::result
