#include "seal/crypto.h"

#include <cryptopp/aes.h>
#include <cryptopp/hmac.h>
#include <cryptopp/misc.h>
#include <cryptopp/modes.h>
#include <cryptopp/sha.h>

#include <stdexcept>

namespace quintora::seal {
namespace {

const CryptoPP::byte* bytesOf(std::string_view s) {
    return reinterpret_cast<const CryptoPP::byte*>(s.data());
}

}  // namespace

// By hand rather than through Crypto++'s filter chain, which allocates a
// pipeline per call: the service decodes and encodes several texts per line.
constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string hexText(std::string_view bytes) {
    std::string out(2 * bytes.size(), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = kHexDigits[b >> 4];
        out[2 * i + 1] = kHexDigits[b & 0xf];
    }
    return out;
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool decodeHex(std::string_view hex, std::string& bytes) {
    if (hex.size() % 2 != 0) return false;
    std::string out(hex.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hexDigit(hex[2 * i]), low = hexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<char>(high << 4 | low);
    }
    bytes = std::move(out);
    return true;
}

std::string sha256(std::string_view message) {
    std::string digest(CryptoPP::SHA256::DIGESTSIZE, '\0');
    CryptoPP::SHA256().CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()),
                                       bytesOf(message), message.size());
    return digest;
}

std::string hmacSha256(std::string_view key, std::string_view message) {
    CryptoPP::HMAC<CryptoPP::SHA256> mac(bytesOf(key), key.size());
    std::string code(CryptoPP::HMAC<CryptoPP::SHA256>::DIGESTSIZE, '\0');
    mac.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(code.data()), bytesOf(message),
                        message.size());
    return code;
}

std::string aesKey(std::string_view checksum, std::string_view salt) {
    std::string s(checksum);
    s.append(salt);
    // The 32-byte digest becomes 64 hex characters and the first 32 are kept, so the key depends
    // on the first 16 digest bytes only.
    return hexText(sha256(s)).substr(0, CryptoPP::AES::MAX_KEYLENGTH);
}

std::string aesCbcEncryptBlocks(std::string_view key, std::string_view iv, std::string_view plain) {
    if (plain.size() % CryptoPP::AES::BLOCKSIZE != 0) {
        throw std::invalid_argument("AES-CBC input is not a whole number of blocks");
    }
    // The IV goes in as a bare pointer without a length, so the caller must supply at least 16
    // bytes.
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption aes(bytesOf(key), key.size(), bytesOf(iv));
    std::string cipher(plain.size(), '\0');
    aes.ProcessData(reinterpret_cast<CryptoPP::byte*>(cipher.data()), bytesOf(plain), plain.size());
    return cipher;
}

bool aesCbcDecryptPkcs7(std::string_view key, std::string_view iv, std::string_view cipher,
                        std::string& plain) {
    constexpr std::size_t block = CryptoPP::AES::BLOCKSIZE;
    // Padded text is never empty, and this check also keeps back() below valid.
    if (cipher.empty() || cipher.size() % block != 0) return false;
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption aes(bytesOf(key), key.size(), bytesOf(iv));
    plain.assign(cipher.size(), '\0');
    aes.ProcessData(reinterpret_cast<CryptoPP::byte*>(plain.data()), bytesOf(cipher),
                    cipher.size());
    auto pad = static_cast<unsigned char>(plain.back());
    // A pad of at most 16 cannot exceed the size, so the subtraction below cannot wrap. For 32
    // bytes ending in 5, bytes 27 to 31 must all be 5 and 27 bytes remain. On false, plain still
    // holds the decrypted bytes.
    if (pad == 0 || pad > block) return false;
    for (std::size_t i = plain.size() - pad; i < plain.size(); ++i) {
        if (static_cast<unsigned char>(plain[i]) != pad) return false;
    }
    plain.erase(plain.size() - pad);
    return true;
}

bool equalInConstantTime(std::string_view a, std::string_view b) {
    // The sizes must match first, because the comparison reads a.size() bytes from both.
    return a.size() == b.size() && CryptoPP::VerifyBufsEqual(bytesOf(a), bytesOf(b), a.size());
}

}  // namespace quintora::seal
