#pragma once
// Text from outside (paths, module output, host and processor names) in the
// document: JSON can only carry UTF-8, and nothing measured may be lost for a
// byte that is not.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "result/model.h"

namespace quintora::result {

// The byte length of the UTF-8 character text starts with and its code point;
// length 0 when the first byte starts none (a stray continuation byte, an
// overlong form, a surrogate, beyond U+10FFFF, or cut short).
struct Utf8Char {
    std::size_t length = 0;
    char32_t code = 0;
};
Utf8Char firstUtf8Char(std::string_view text);

bool isUtf8(std::string_view text);

// Bytes from outside as a document's text, reversibly: each byte outside a
// UTF-8 character becomes \xHH (two lower-case hex digits), and a backslash
// an escape could be read from (one before another backslash, before an x and
// two hex digits, or before such a byte) becomes \\. Reading left to right,
// \\ as a backslash, \xHH as its byte and any other backslash as itself
// gives back the original bytes, whether they were UTF-8 or not.
std::string escapeText(std::string_view text);

// A UTF-8 text as it is (a document's text already, or one that needs no
// escape); any other through escapeText.
std::string escapeNonUtf8(std::string_view text);

// Every string in the JSON value (member names too) through escapeNonUtf8.
nlohmann::json withUtf8Texts(const nlohmann::json& value);

// Every text a document made here took from outside (module output, the
// machine probe, the command line, the settings) through escapeText, once:
// after it the document holds only document texts, which writing keeps as
// they are. The catalogue's names and titles need no escape.
void escapeTexts(Document& doc);

// The longest start of text of at most `most` bytes that ends on a character
// boundary (a byte outside any character counts as one).
std::string_view cutAtCharacter(std::string_view text, std::size_t most);

}  // namespace quintora::result
