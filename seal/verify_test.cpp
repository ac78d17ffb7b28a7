#include "seal/verify.h"

#include <gtest/gtest.h>

#include "seal/crypto.h"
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
                        const std::string& scoreMessage) {
    std::string iv(16, '\x05');
    std::string cipher = seal::aesCbcEncryptBlocks(seal::aesKey(checksum, salt), iv, plain);
    std::string field = hexText(iv) + hexText(cipher);
    return "qvout:" + field + "|" + hexText(hmacSha256(scoreKey, scoreMessage)) + "|" +
           hexText(hmacSha256(checksum, field));
}

std::string pkcs7(std::string s) {
    std::size_t n = 16 - s.size() % 16;
    return s + std::string(n, static_cast<char>(n));
}

TEST(VerifyLine, AcceptsPrintedLinesOfEverySize) {
    for (std::uint64_t score : {0ull, 4268ull, 1'000'000'000'000'000ull, 18446744073709551615ull}) {
        Verdict v = verifyLine(Module::cpu, printedLine(score, "the-checksum"), "the-checksum",
                               buildKeys());
        EXPECT_TRUE(v.accepted) << v.reason;
        EXPECT_EQ(v.value, std::to_string(score));
    }
}

TEST(VerifyLine, EverySingleCharacterChangeIsRejected) {
    const std::string line = printedLine(123456, "checksum-123");
    for (std::size_t i = 0; i < line.size(); ++i) {
        for (char replacement : {'0', 'F', 'a', '|'}) {
            if (line[i] == replacement) continue;
            std::string forged = line;
            forged[i] = replacement;
            EXPECT_FALSE(verifyLine(Module::cpu, forged, "checksum-123", buildKeys()).accepted)
                << "position " << i << " as " << replacement;
        }
    }
}

TEST(VerifyLine, OtherChecksumOrOtherModuleKeysAreRejected) {
    const std::string line = printedLine(77, "checksum-77");
    EXPECT_EQ(verifyLine(Module::cpu, line, "checksum-78", buildKeys()).reason, "integrity code");
    // Another module's salt decrypts to garbage; about one time in 256 the garbage
    // ends in valid padding, and a later check rejects it instead.
    Verdict otherKeys = verifyLine(Module::mem, line, "checksum-77", buildKeys());
    EXPECT_FALSE(otherKeys.accepted);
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
    const std::string scoreKey = cs + buildKeys().get("disk.score_salt");
    Verdict v =
        verifyLine(Module::disk, craftedLine(pkcs7("1234|568"), cs, salt, scoreKey, "1234568"), cs,
                   buildKeys());
    EXPECT_TRUE(v.accepted) << v.reason;
    EXPECT_EQ(v.value, "1234|568");

    std::string longText = "123456789012|98765432109876543210";  // three cipher blocks
    EXPECT_TRUE(verifyLine(Module::disk,
                           craftedLine(pkcs7(longText), cs, salt, scoreKey,
                                       "12345678901298765432109876543210"),
                           cs, buildKeys())
                    .accepted);
    EXPECT_EQ(
        verifyLine(Module::disk, craftedLine(pkcs7("1234|568"), cs, salt, scoreKey, "1234|568"), cs,
                   buildKeys())
            .reason,
        "score code");
    EXPECT_EQ(verifyLine(Module::disk, craftedLine(pkcs7("1234568"), cs, salt, scoreKey, "1234568"),
                         cs, buildKeys())
                  .reason,
              "decimal form of the score");
}

}  // namespace
}  // namespace quintora::seal
