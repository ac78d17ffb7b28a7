#include "seal/crypto.h"

#include <gtest/gtest.h>

namespace quintora::seal {
namespace {

TEST(Hex, EveryByteAsTwoUpperCaseDigitsAndBack) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string hex = hexText(all);
    ASSERT_EQ(hex.size(), 512u);
    EXPECT_EQ(hex.substr(0, 8), "00010203");
    EXPECT_EQ(hex.substr(18, 14), "090A0B0C0D0E0F");
    EXPECT_EQ(hex.substr(508), "FEFF");
    std::string back;
    ASSERT_TRUE(decodeHex(hex, back));
    EXPECT_EQ(back, all);
    EXPECT_EQ(hexText(""), "");
}

TEST(Hex, RefusesAnyOtherDigitOrAnOddLengthAndKeepsTheOutput) {
    for (const char* text : {"0", "ABC", "0a", "G0", "0G", "0 ", "@0", "`0", "/0", ":0",
                             "\xff"
                             "0"}) {
        std::string bytes = "kept";
        EXPECT_FALSE(decodeHex(text, bytes)) << text;
        EXPECT_EQ(bytes, "kept") << text;
    }
    std::string bytes = "kept";
    EXPECT_TRUE(decodeHex("", bytes));
    EXPECT_EQ(bytes, "");
}

}  // namespace
}  // namespace quintora::seal
