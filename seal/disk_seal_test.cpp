/*
 * Tests the disk line with pinned inputs and with the built-in keys. The pinned tests fix
 * checksum, salts and IV, so the results can be compared with literal text, sizes and each other.
 * The built-in test assembles lines through the public entry points and passes them to the
 * verifier, which needs the key file that the linked blocks were made from. A last test replaces
 * the IV source to show that its bytes reach the field unchanged.
 */
#include "seal/disk_seal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "seal/verify.h"
#include "testing/support.h"

namespace quintora::seal {
namespace {

constexpr std::string_view kChecksum = "disk-checksum-0123";
constexpr std::string_view kSalt = "pinned first disk salt text, sixty-one characters long.......";
constexpr std::string_view kScoreSalt =
    "pinned second disk salt text, sixty-one characters long......";

// Computed independently (Python hashlib/hmac and the openssl enc command).
TEST(DiskSeal, MatchesIndependentlyComputedLine) {
    std::string iv;
    // An int counter is needed: an unsigned char would wrap after 0xFF and the loop would not end.
    // The 16 distinct bytes make a reordered IV visible in the expected text.
    for (int b = 0xF0; b <= 0xFF; ++b) iv.push_back(static_cast<char>(b));
    const std::string field = diskCipherField(ValuesText(1234.4, 567.6), kChecksum, kSalt, iv);
    EXPECT_EQ(diskLine(field, diskScoreCode(1234.4, 567.6, kChecksum, kScoreSalt),
                       Hmac256Integrity(field, kChecksum)),
              "qvout:F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF095906C4D56B3E27786439D3D53359D0"
              "|3DDFF6195ADB9B8D8C7F3F5C0774EB3364F1D25D8F7A780FA5BE49F4C8D2DC3F"
              "|1A8A7E67807F0DB17522BC27DA8B1ED91596B1B0B3AA0651469962700C45AF99");
}

TEST(DiskSeal, PadAlwaysAppendsOneToSixteenBytesOfTheirCount) {
    // The lengths lie on both sides of the block boundary: 15 gains one byte, while 16 gains
    // sixteen and becomes 32.
    for (std::size_t length : {0u, 1u, 9u, 15u, 16u, 31u, 32u}) {
        std::string in(length, 'x');
        std::string padded = Pad(in);
        std::size_t n = 16 - length % 16;
        ASSERT_EQ(padded.size(), length + n) << length;
        EXPECT_EQ(padded.substr(0, length), in);
        EXPECT_EQ(padded.substr(length), std::string(n, static_cast<char>(n))) << length;
    }
}

TEST(DiskSeal, ValuesRoundToNearestWithHalvesToEvenAndCodeDropsTheBar) {
    // The pair 2.5 and 3.5 tells halves to even from halves up, which would give 3 and 4 instead
    // of 2 and 4.
    struct Case {
        double write, read;
        std::string_view text;
    } cases[] = {{1234.4, 567.6, "1234|568"}, {99.4, 100.6, "99|101"},
                 {2.5, 3.5, "2|4"},           {0.0, 0.5, "0|0"},
                 {1.5, 0.49, "2|0"},          {1e7, 1e8, "10000000|100000000"}};
    for (const auto& c : cases) EXPECT_EQ(ValuesText(c.write, c.read), c.text);
}

// The message is the two rounded numbers with nothing between them, so two
// pairs whose digits run together alike share their code.
TEST(DiskSeal, ScoreCodeCoversTheDigitsOfBothSpeedsWithoutTheBar) {
    auto code = [](double write, double read) {
        return diskScoreCode(write, read, kChecksum, kScoreSalt);
    };
    // Both pairs give the message "481543".
    EXPECT_EQ(code(48, 1543), code(4815, 43));
    // 48.4 becomes 48 and 1542.5 goes to the even 1542, so the code covers the rounded numbers,
    // not the exact speeds.
    EXPECT_EQ(code(48.4, 1542.5), code(48, 1542));
    EXPECT_NE(code(48, 1543), code(48, 1544));
    EXPECT_NE(code(48, 1543), diskScoreCode(48, 1543, "other-checksum", kScoreSalt));
}

TEST(DiskSeal, CipherFieldGrowsByABlockFromSixteenBytesOfValues) {
    const std::string iv(16, '\0');
    // The 15 characters fit one padded block, so IV and cipher make 32 bytes or 64 digits. One
    // more character forces a second block: 48 bytes, 96 digits.
    EXPECT_EQ(diskCipherField("1234567|1234567", kChecksum, kSalt, iv).size(), 64u);
    EXPECT_EQ(diskCipherField("12345678|1234567", kChecksum, kSalt, iv).size(), 96u);
    EXPECT_EQ(diskCipherField(std::string(31, '1'), kChecksum, kSalt, iv).size(), 96u);
}

// With the module's own key blocks: what the host's verifier accepts.
TEST(DiskSeal, BuiltInKeysGiveLinesTheVerifierAcceptsWithFreshIvs) {
    const keys::KeyFile& keys = testkit::buildKeys();
    std::set<std::string> ivs;
    // The repeated checksum shows that even identical input gets a new IV; the empty one shows
    // that a checksum may be empty.
    for (std::string_view checksum : {"host-checksum", "", "host-checksum"}) {
        // The field is kept in a variable because a second call would draw another IV, and the
        // integrity code would no longer fit the line.
        std::string field = OutputResult("1234|568", checksum);
        std::string line =
            diskLine(field, Hmac256(1234.4, 567.6, checksum), Hmac256Integrity(field, checksum));
        // The prefix takes 6 characters, the three hex parts 64 each and the two bars one each: 6
        // + 192 + 2 = 200.
        ASSERT_EQ(line.size(), 200u);
        seal::Verdict v = seal::verifyLine(seal::Module::disk, line, checksum, keys);
        EXPECT_TRUE(v.accepted) << v.reason;
        EXPECT_EQ(v.value, "1234|568");
        // The first 32 digits are the IV. A set drops duplicates, so a final size of 3 means that
        // no two were equal.
        ivs.insert(field.substr(0, 32));
    }
    EXPECT_EQ(ivs.size(), 3u);
}

TEST(DiskSeal, IvComesWholeFromTheSourceAndMayUseEveryByteValue) {
    // The lambda captures nothing, which lets it convert to the plain function pointer that
    // IvSource is.
    auto allFF = [](std::span<std::uint8_t> out) { std::fill(out.begin(), out.end(), 0xFF); };
    EXPECT_EQ(OutputResult("1|2", kChecksum, allFF).substr(0, 32), std::string(32, 'F'));
}

}  // namespace
}  // namespace quintora::seal
