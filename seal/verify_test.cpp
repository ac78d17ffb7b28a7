#include "seal/verify.h"

#include <gtest/gtest.h>

#include "seal/crypto.h"
#include "seal/output.h"
#include "testing/sealed.h"
#include "testing/support.h"

namespace quintora::seal {
namespace {

using seal::hexText;
using seal::hmacSha256;

using testkit::buildKeys;
using testkit::printedLine;

// A line sealed over an arbitrary plaintext with valid framing codes, to reach
// the checks behind the integrity code.
std::string craftedLine(const std::string& plain, const std::string& checksum,
                        const std::string& salt, const std::string& scoreKey,
                        const std::string& scoreMessage,
                        const std::string& iv = std::string(16, '\x05')) {
    // No padding is added here: plain must already be whole 16-byte blocks, which lets a test pass
    // broken padding on purpose.
    std::string cipher = seal::aesCbcEncryptBlocks(seal::aesKey(checksum, salt), iv, plain);
    std::string field = hexText(iv) + hexText(cipher);
    return "qvout:" + field + "|" + hexText(hmacSha256(scoreKey, scoreMessage)) + "|" +
           hexText(hmacSha256(checksum, field));
}

// The padding is 1 to 16 bytes, each holding the count: "5" gets 15 bytes of value 15, and a
// 16-byte text gets a whole extra block.
std::string pkcs7(std::string s) {
    std::size_t n = 16 - s.size() % 16;
    return s + std::string(n, static_cast<char>(n));
}

TEST(VerifyLine, AcceptsPrintedLinesOfEverySize) {
    // The third score is the smallest with 16 digits and so the first to need a second cipher
    // block; the last is the largest 64-bit value.
    for (std::uint64_t score : {0ull, 4268ull, 1'000'000'000'000'000ull, 18446744073709551615ull}) {
        Verdict v = verifyLine(Module::cpu, printedLine(score, "the-checksum"), "the-checksum",
                               buildKeys());
        EXPECT_TRUE(v.accepted) << v.reason;
        EXPECT_EQ(v.value, std::to_string(score));
    }
}

// A disk line with the build's disk keys.
std::string diskLineOf(const std::string& values, const std::string& checksum,
                       const std::string& iv = std::string(16, '\x05')) {
    // The score code signs the two numbers run together, so "1234|568" becomes "1234568". The
    // values must hold a bar, or erase throws.
    std::string message = values;
    message.erase(message.find('|'), 1);
    return craftedLine(pkcs7(values), checksum, buildKeys().get("disk.salt"),
                       checksum + buildKeys().get("disk.score_salt"), message, iv);
}

TEST(VerifyLine, EveryOtherByteAtEveryPositionIsRejected) {
    struct Case {
        Module module;
        std::string line, checksum;
    } cases[] = {
        {Module::cpu, printedLine(123456, "checksum-123"), "checksum-123"},
        {Module::disk, diskLineOf("1234|568", "checksum-456"), "checksum-456"},
    };
    // Both lines are 200 characters long, so each goes through 200 times 255 single-byte changes.
    // The unchanged line has to pass first, or the rejections would prove nothing.
    for (const auto& c : cases) {
        ASSERT_TRUE(verifyLine(c.module, c.line, c.checksum, buildKeys()).accepted);
        for (std::size_t i = 0; i < c.line.size(); ++i) {
            // A fresh copy for each position keeps every other byte genuine.
            std::string forged = c.line;
            for (int byte = 0; byte < 256; ++byte) {
                forged[i] = static_cast<char>(byte);
                if (forged[i] == c.line[i]) continue;
                ASSERT_FALSE(verifyLine(c.module, forged, c.checksum, buildKeys()).accepted)
                    << moduleName(c.module) << " line, position " << i << " as byte " << byte;
            }
        }
    }
}

TEST(VerifyLine, IvByteOutsideOneTo99IsRefusedWhateverTheCodes) {
    const std::string cs = "iv-checksum";
    const std::string salt = buildKeys().get("cpu.salt");
    const std::string mac = buildKeys().get("cpu.mac_key");
    // Byte 0 holds the lower bound and the rest the upper one, so the first case shows that both
    // bounds are allowed.
    Iv edges;
    edges.fill(99);
    edges[0] = 1;
    struct Case {
        std::size_t position;
        std::uint8_t byte;
        const char* reason;
    } cases[] = {{0, 1, ""}, {5, 0, "IV range"}, {15, 100, "IV range"}, {8, 255, "IV range"}};
    for (const auto& c : cases) {
        Iv iv = edges;
        iv[c.position] = c.byte;
        for (Module module : {Module::cpu, Module::mem, Module::gpu}) {
            Verdict v = verifyLine(module, sealedLine(42, cs, salt, mac, iv), cs, buildKeys());
            // The line is sealed with the cpu keys, so only the cpu module is expected to accept
            // the valid IV. The range check uses no key, so a bad IV must give the same reason for
            // all three modules.
            if (module == Module::cpu || *c.reason != '\0') {
                EXPECT_EQ(v.reason, c.reason) << moduleName(module) << " " << int{c.byte};
            }
        }
    }
    // The disk module draws its IV from the secure source: any byte is its own.
    Verdict disk =
        verifyLine(Module::disk, diskLineOf("1|2", cs, std::string(16, '\xff')), cs, buildKeys());
    EXPECT_TRUE(disk.accepted) << disk.reason;
}

TEST(VerifyLine, OtherChecksumOrOtherModuleKeysAreRejected) {
    const std::string line = printedLine(77, "checksum-77");
    // The checksum keys the integrity code, so a wrong one is caught before anything is decrypted.
    EXPECT_EQ(verifyLine(Module::cpu, line, "checksum-78", buildKeys()).reason, "integrity code");
    // Another module's salt decrypts to garbage; about one time in 256 the garbage
    // ends in valid padding, and a later check rejects it instead.
    Verdict otherKeys = verifyLine(Module::mem, line, "checksum-77", buildKeys());
    EXPECT_FALSE(otherKeys.accepted);
    // The integrity code depends on the checksum and not on the module, so it still matches here
    // and the rejection has to come from a later check.
    EXPECT_NE(otherKeys.reason, "integrity code");
    EXPECT_FALSE(verifyLine(Module::gpu, line, "checksum-77", buildKeys()).accepted);
}

TEST(VerifyLine, NamesTheFirstFailedCheck) {
    const std::string cs = "checksum";
    const std::string salt = buildKeys().get("cpu.salt");
    const std::string mac = buildKeys().get("cpu.mac_key");
    const std::string good = printedLine(5, cs);
    std::string lowerCase = good;
    lowerCase[10] = 'b';  // a lower-case hex digit
    // The line end makes the last code 65 characters long, and the added "00" makes a field of 66
    // digits, which is no whole number of blocks. Fifteen sevens and a byte 2 claim two padding
    // bytes where only one is there. 18446744073709551616 is one more than 64 bits hold. The
    // crafted lines for decimal form carry matching codes, so only the number itself can be
    // refused.
    struct Case {
        std::string line, reason;
    } cases[] = {
        {"Qvout:" + good.substr(6), "prefix"},
        {" " + good, "prefix"},
        {good.substr(0, good.rfind('|')), "field count"},
        {good + "|00", "field count"},
        {good + "\n", "hex form"},
        {"qvout:" + good.substr(6, 64) + "00|" + good.substr(71), "hex form"},
        {lowerCase, "hex form"},
        {craftedLine(pkcs7("5"), cs + "x", salt, mac, "5"), "integrity code"},
        {craftedLine(std::string(15, '7') + '\x02', cs, salt, mac, "777"), "decryption or padding"},
        {craftedLine(pkcs7("05"), cs, salt, mac, "05"), "decimal form of the score"},
        {craftedLine(pkcs7("-5"), cs, salt, mac, "-5"), "decimal form of the score"},
        {craftedLine(pkcs7("18446744073709551616"), cs, salt, mac, "18446744073709551616"),
         "decimal form of the score"},
        {craftedLine(pkcs7("5"), cs, salt, mac + "x", "5"), "score code"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verifyLine(Module::cpu, c.line, cs, buildKeys()).reason, c.reason) << c.line;
    }
}

TEST(VerifyLine, DiskLineCarriesTwoSpeedsAndChecksumKeyedScoreCode) {
    const std::string cs = "disk-checksum";
    const std::string salt = buildKeys().get("disk.salt");
    // The disk score code is keyed with the checksum followed by its own salt, where the other
    // modules use a MAC key text.
    const std::string scoreKey = cs + buildKeys().get("disk.score_salt");
    Verdict v =
        verifyLine(Module::disk, craftedLine(pkcs7("1234|568"), cs, salt, scoreKey, "1234568"), cs,
                   buildKeys());
    EXPECT_TRUE(v.accepted) << v.reason;
    EXPECT_EQ(v.value, "1234|568");

    // The text has 12 + 1 + 20 = 33 characters, padded to 48. The second number exceeds 64 bits,
    // which is allowed for a disk speed but not for a score.
    std::string longText = "123456789012|98765432109876543210";  // three cipher blocks
    EXPECT_TRUE(verifyLine(Module::disk,
                           craftedLine(pkcs7(longText), cs, salt, scoreKey,
                                       "12345678901298765432109876543210"),
                           cs, buildKeys())
                    .accepted);
    // Signing the text with its bar still in place must fail, since the verifier drops the bar
    // before it computes the code.
    EXPECT_EQ(
        verifyLine(Module::disk, craftedLine(pkcs7("1234|568"), cs, salt, scoreKey, "1234|568"), cs,
                   buildKeys())
            .reason,
        "score code");
    // Without a bar the text cannot be split into two speeds, so it is refused before the score
    // code, which would match, is compared.
    EXPECT_EQ(verifyLine(Module::disk, craftedLine(pkcs7("1234568"), cs, salt, scoreKey, "1234568"),
                         cs, buildKeys())
                  .reason,
              "decimal form of the score");
}

// "%.0f" prints whole numbers only: a speed with a sign, an exponent, a
// fraction, a leading zero or no digits is no line the module printed, even
// sealed with its codes.
TEST(VerifyLine, DiskSpeedsAreWholeDecimalNumbers) {
    const std::string cs = "disk-checksum";
    const std::string salt = buildKeys().get("disk.salt");
    const std::string scoreKey = cs + buildKeys().get("disk.score_salt");
    for (const std::string values : {"123|-5", "123|1e3", "123|inf", "nan|5", "-0|5", "1.5|2",
                                     "+1|2", "0123|5", "123|", "|5", "123|5|6", " 1|2", "0x1|2"}) {
        std::string message = values;
        message.erase(message.find('|'), 1);
        const std::string line = craftedLine(pkcs7(values), cs, salt, scoreKey, message);
        EXPECT_EQ(verifyLine(Module::disk, line, cs, buildKeys()).reason,
                  "decimal form of the score")
            << values;
    }
    EXPECT_TRUE(verifyLine(Module::disk, craftedLine(pkcs7("0|10"), cs, salt, scoreKey, "010"), cs,
                           buildKeys())
                    .accepted);
}

}  // namespace
}  // namespace quintora::seal
