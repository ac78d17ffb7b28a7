/*
 * Checks the digests against known values and against OpenSSL, feeding each message in pieces of
 * several sizes so that the buffering in MD5Update is exercised along with the compression. The
 * last test sets the bit counter directly, to reach its carry without hashing 512 MiB.
 */
#include "cpu/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>

namespace quintora::cpu {
namespace {

std::string lowerHex(const unsigned char* bytes, std::size_t size) {
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) {
        hex += "0123456789abcdef"[bytes[i] >> 4];
        hex += "0123456789abcdef"[bytes[i] & 15];
    }
    return hex;
}

// The message fed in pieces of at most `piece` bytes.
std::string md5Hex(const std::string& message, std::size_t piece) {
    MD5_CTX ctx;
    MD5Init(ctx);
    // An empty message skips the loop, so its digest comes from MD5Init and MD5Final alone.
    for (std::size_t at = 0; at < message.size(); at += piece) {
        std::size_t n = std::min(piece, message.size() - at);
        MD5Update(ctx, message.data() + at, static_cast<std::uint32_t>(n));
    }
    MD5Final(ctx);
    return lowerHex(ctx.digest, sizeof ctx.digest);
}

TEST(MD5, RfcTestSuiteWholeAndInPieces) {
    struct Case {
        std::string message, digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        // 1000 exceeds every message here and so feeds it whole. 1 and 7 fill the buffer
        // gradually, with 7 straddling the block boundary, and 64 hands over a full block
        // directly.
        for (std::size_t piece :
             {std::size_t{1000}, std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
            EXPECT_EQ(md5Hex(c.message, piece), c.digest) << '"' << c.message << "\" " << piece;
        }
    }
}

// Every length around the block and padding boundaries (55/56, 63/64, 119/120),
// against OpenSSL.
TEST(MD5, AgreesWithOpenSslForEveryLengthUpTo200) {
    std::string message;
    for (int length = 0; length <= 200; ++length) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        ASSERT_EQ(EVP_Digest(message.data(), message.size(), digest, &size, EVP_md5(), nullptr), 1);
        std::string expected = lowerHex(digest, size);
        EXPECT_EQ(md5Hex(message, 1000), expected) << length;
        EXPECT_EQ(md5Hex(message, 13), expected) << length;
        // Appended after the comparison, so the message is exactly length bytes long when it is
        // hashed. The characters run from '!' to 'z' and then repeat.
        message += static_cast<char>('!' + length % 90);
    }
}

TEST(MD5, BitCountCarriesIntoTheHighWord) {
    MD5_CTX ctx;
    MD5Init(ctx);
    // The value is a multiple of 512, so the buffer counts as empty. Adding 66 x 8 = 528 bits
    // gives 2^32 + 16: low word 16, high word 1.
    ctx.count[0] = 0xFFFFFE00;  // one block short of 2^32 bits
    MD5Update(ctx, std::string(66, 'a').data(), 66);
    EXPECT_EQ(ctx.count[0], 16u);
    EXPECT_EQ(ctx.count[1], 1u);
}

}  // namespace
}  // namespace quintora::cpu
