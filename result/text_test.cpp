#include "result/text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "result/json.h"
#include "testing/result/fixture.h"

namespace quintora::result {
namespace {

bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Undoes escapeText as the README describes it: left to right, \\ is a
// backslash, \xHH its byte, any other backslash itself.
std::string unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view rest = std::string_view(text).substr(i + 1);
        if (text[i] == '\\' && rest.starts_with('\\')) {
            out += '\\';
            ++i;
        } else if (text[i] == '\\' && rest.size() >= 3 && rest[0] == 'x' && isHex(rest[1]) &&
                   isHex(rest[2])) {
            out += static_cast<char>(std::stoi(std::string(rest.substr(1, 2)), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Bytes from outside, UTF-8 or not: each escape gives back its bytes, and no
// two texts share one, so a text typed as "caf\xe9" stays apart from the byte.
TEST(Utf8Text, EscapesEveryTextFromOutsideReversibly) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"café ✓ 𝄞", "café ✓ 𝄞"},
        {"a\\b", "a\\b"},  // no escape could be read here: kept as it is
        {"C:\\x", "C:\\x"},
        {"\\", "\\"},
        {"caf\xe9", "caf\\xe9"},
        {"caf\\xe9", "caf\\\\xe9"},  // typed: the backslash is doubled
        {"caf\\xE9", "caf\\\\xE9"},
        {"a\\\\b", "a\\\\\\b"},
        {"\\\xe9", "\\\\\\xe9"},  // a backslash before a byte that is escaped
        {"caf\xe9\\x", "caf\\xe9\\x"},
        {"\xc3", "\\xc3"},                             // cut short
        {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
    };
    std::set<std::string> escapes;
    for (const auto& c : cases) {
        EXPECT_EQ(escapeText(c.in), c.out) << c.in;
        EXPECT_EQ(unescaped(escapeText(c.in)), c.in) << c.out;
        EXPECT_TRUE(isUtf8(escapeText(c.in)));
        EXPECT_TRUE(escapes.insert(escapeText(c.in)).second) << c.out;
        // Writing a document text again keeps it.
        EXPECT_EQ(escapeNonUtf8(escapeText(c.in)), escapeText(c.in));
    }
}

// Every backslash and byte pattern up to four characters long comes back.
TEST(Utf8Text, EveryShortTextComesBack) {
    const std::string alphabet = {'\\', 'x', 'e', '9', '\xe9', 'a'};
    std::vector<std::string> texts = {""};
    for (int length = 0; length < 4; ++length) {
        std::vector<std::string> longer;
        for (const std::string& t : texts) {
            for (char c : alphabet) longer.push_back(t + c);
        }
        for (const std::string& t : longer) EXPECT_EQ(unescaped(escapeText(t)), t) << t;
        texts = std::move(longer);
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

// A document made here has its texts escaped once; written, read and written
// again, they stay what they were, and a typed escape stays apart from a byte.
TEST(Utf8Text, ADocumentFromOutsideIsEscapedOnce) {
    Document doc = fixture::documentWith(1, 2, 3);
    doc.name = "caf\\xe9";
    doc.tags = {{"k\xe9", "caf\xe9"}};
    doc.machine["hostname"] = "h\\\\";
    doc.settings["disk_path"] = "/home/caf\xe9";
    doc.measurements[0].runs[0].error = "Error: \\x41";
    escapeTexts(doc);
    EXPECT_EQ(*doc.name, "caf\\\\xe9");
    EXPECT_EQ(doc.tags.at("k\\xe9"), "caf\\xe9");
    EXPECT_EQ(doc.hostName(), "h\\\\\\");
    EXPECT_EQ(doc.settings["disk_path"], "/home/caf\\xe9");
    EXPECT_EQ(doc.measurements[0].runs[0].error, "Error: \\\\x41");
    const std::string text = toJsonText(doc);
    EXPECT_EQ(toJsonText(parseJsonText(text)), text);
}

}  // namespace
}  // namespace quintora::result
