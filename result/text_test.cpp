/*
 * Checks escaping and cutting with hand-made byte sequences, then sends a document with broken
 * bytes through writing and reading. unescaped is the inverse that the escaping cases are held
 * against, so what escapeNonUtf8 changes must lead back to the input bytes.
 */
#include "result/text.h"

#include <gtest/gtest.h>

#include "result/json.h"
#include "testing/result/fixture.h"

namespace quintora::result {
namespace {

// Undoes escapeNonUtf8, as the README describes it.
std::string unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && text[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (text[i] == '\\' && text[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            // With the loop's own step this passes the four characters of \xHH.
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST(Utf8Text, EscapesWhatIsNotUtf8ReversiblyAndKeepsTheRest) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"café ✓ 𝄞", "café ✓ 𝄞"},
        {"a\\b", "a\\b"},  // UTF-8: kept as it is
        {"caf\xe9", "caf\\xe9"},
        {"caf\xe9\\x", "caf\\xe9\\\\x"},
        {"\xc3", "\\xc3"},                             // cut short
        {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeNonUtf8(c.in), c.out);
        // In the fourth case the input's own backslash is doubled, so its x is not taken for a hex
        // escape. In "a\b" the backslash precedes neither a backslash nor an x and is copied.
        EXPECT_EQ(unescaped(escapeNonUtf8(c.in)), c.in) << c.out;
        EXPECT_TRUE(isUtf8(escapeNonUtf8(c.in)));
    }
}

TEST(Utf8Text, CutsOnCharacterBoundaries) {
    EXPECT_EQ(cutAtCharacter("abcdef", 4), "abcd");
    EXPECT_EQ(cutAtCharacter("ab\xc3\xa9", 3), "ab");
    EXPECT_EQ(cutAtCharacter("ab\xe2\x9c\x93x", 5), "ab\xe2\x9c\x93");
    EXPECT_EQ(cutAtCharacter("a\xe9\xe9", 2), "a\xe9");  // a stray byte is one
    EXPECT_EQ(cutAtCharacter("ab", 10), "ab");
}

TEST(Utf8Text, ADocumentWithBytesThatAreNotUtf8IsWrittenAndReadBack) {
    Document doc = fixture::documentWith(1, 2, 3);
    doc.settings["disk_path"] = "/home/caf\xe9";
    doc.machine["hostname"] = "h\xff";
    doc.measurements[0].runs[1].error = "Error: \xe9t\xe9";
    const Document back = parseJsonText(toJsonText(doc));
    EXPECT_EQ(back.settings["disk_path"], "/home/caf\\xe9");
    EXPECT_EQ(back.hostName(), "h\\xff");
    EXPECT_EQ(back.measurements[0].runs[1].error, "Error: \\xe9t\\xe9");
    // The texts read back are already escaped and valid UTF-8, so writing them again adds no
    // second layer of escapes.
    EXPECT_EQ(toJsonText(back), toJsonText(doc));
}

}  // namespace
}  // namespace quintora::result
