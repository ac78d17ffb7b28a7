#include "seal/output.h"

#include <gtest/gtest.h>

#include <ctime>
#include <iostream>
#include <limits>
#include <sstream>

#include "seal/crypto.h"
#include "seal/split_text.h"

namespace quintora::seal {
namespace {

constexpr std::string_view kChecksum = "host-checksum-0123456789";
constexpr std::string_view kSalt = "pinned salt text";
constexpr std::string_view kMacKey = "pinned mac key text";
const Iv kIv = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Computed independently (Python hashlib/hmac and the openssl enc command).
TEST(SealedLine, MatchesIndependentlyComputedLine) {
    EXPECT_EQ(sealedLine(1234567, kChecksum, kSalt, kMacKey, kIv),
              "qvout:0102030405060708090A0B0C0D0E0F1048A0E14FF1864F3B6A8C0A6591038763"
              "|0E2E8126D0AA21D1551D4CA6E4C1EBCC7FC2F75DA666667F82C8BC3848B5223B"
              "|EECB3C7D23DFAC43C502CBB5D2D0275FE0082FE4BD7025C32C827571049FD60B");
}

TEST(SealedLine, LengthGrowsByOneBlockFromTenToTheFifteenth) {
    struct Case {
        std::uint64_t score;
        std::size_t length;
    } cases[] = {{0, 200},
                 {999'999'999'999'999, 200},
                 {1'000'000'000'000'000, 232},
                 {std::numeric_limits<std::uint64_t>::max(), 232}};
    for (const auto& c : cases) {
        EXPECT_EQ(sealedLine(c.score, kChecksum, kSalt, kMacKey, kIv).size(), c.length) << c.score;
    }
}

TEST(SealedLine, KeyIsUpperCaseHexOfFirstHalfOfDigest) {
    std::string digest = sha256(std::string(kChecksum) + std::string(kSalt));
    std::string key = hexText(digest.substr(0, 16));
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(aesKey(kChecksum, kSalt), key);
    std::string plain = "42" + std::string(14, '\x0e');
    std::string iv(reinterpret_cast<const char*>(kIv.data()), kIv.size());
    EXPECT_EQ(cipherField(42, kChecksum, kSalt, kIv),
              hexText(iv) + hexText(aesCbcEncryptBlocks(key, iv, plain)));
}

TEST(SealedLine, CodesUseTheirOwnKeysAndMessages) {
    std::string field = cipherField(7, kChecksum, kSalt, kIv);
    // The integrity code covers F as printed, keyed with the bare checksum.
    EXPECT_EQ(integrityCode(field, kChecksum), hexText(hmacSha256(kChecksum, field)));
    // The score code depends on the score and the MAC key text alone.
    EXPECT_EQ(scoreCode(7, kMacKey), hexText(hmacSha256(kMacKey, "7")));
    std::string a = sealedLine(7, "checksum-one", kSalt, kMacKey, kIv);
    std::string b = sealedLine(7, "checksum-two", kSalt, kMacKey, kIv);
    EXPECT_NE(a.substr(0, 70), b.substr(0, 70));
    EXPECT_EQ(a.substr(71, 64), b.substr(71, 64));
}

TEST(DrawIv, BytesAreDrawsModulo99PlusOneInOrder) {
    // The C library's rand() sequence for seed 1, taken modulo 99 plus one.
    const Iv expected = {29, 44, 73, 80, 24, 71, 56, 40, 70, 2, 42, 41, 6, 26, 96, 5};
    EXPECT_EQ(drawIv(1), expected);
}

TEST(DrawIv, SameSeedSameBytesAllWithinOneTo99) {
    for (unsigned int seed : {0u, 1u, 1766300000u, 4294967295u}) {
        Iv iv = drawIv(seed);
        EXPECT_EQ(iv, drawIv(seed));
        for (auto byte : iv) {
            EXPECT_GE(byte, 1);
            EXPECT_LE(byte, 99);
        }
    }
}

class CapturedStdout : public ::testing::Test {
protected:
    void SetUp() override { saved_ = std::cout.rdbuf(captured_.rdbuf()); }
    void TearDown() override { std::cout.rdbuf(saved_); }
    std::string takeOutput() {
        std::string s = captured_.str();
        captured_.str("");
        return s;
    }
    std::ostringstream captured_;
    std::streambuf* saved_ = nullptr;
};

TEST_F(CapturedStdout, PrintOutputWritesOneLineWithBuiltInKeys) {
    std::string checksum = "checksum-of-the-host";
    std::time_t before = std::time(nullptr);
    Output::printOutput(123, checksum);
    std::string line = takeOutput();
    std::time_t after = std::time(nullptr);
    EXPECT_EQ(checksum, "checksum-of-the-host");
    ASSERT_EQ(line.size(), 200u);
    EXPECT_NE(std::string("0123456789ABCDEF").find(line.back()), std::string::npos);

    // Rebuild the line from the module's key blocks and the second it was sealed in.
    std::string salt = joinSplitText(moduleSalt);
    std::string macKey = joinSplitText(moduleMacKey);
    std::string expected = sealedLine(123, checksum, salt, macKey, drawIv(before));
    if (before != after && line != expected) {
        expected = sealedLine(123, checksum, salt, macKey, drawIv(after));
    }
    EXPECT_EQ(line, expected);
}

TEST_F(CapturedStdout, TwoCallsInOneSecondWriteIdenticalLines) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::time_t start = std::time(nullptr);
        Output::printOutput(99, "same-checksum");
        std::string first = takeOutput();
        Output::printOutput(99, "same-checksum");
        std::string second = takeOutput();
        if (std::time(nullptr) != start) continue;  // crossed a second boundary
        EXPECT_EQ(first, second);
        return;
    }
    FAIL() << "could not make two calls within one second";
}

}  // namespace
}  // namespace quintora::seal
