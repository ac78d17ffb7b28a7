/*
 * Seals a score into one line of text: cipherField encrypts it, scoreCode signs its decimal text,
 * and integrityCode signs the printed hex of the cipher field, so that field has to exist before
 * the last code can be made. sealedLine builds the whole line from the key texts and IV it is
 * given. printOutput runs the same helpers with the built-in key texts and a clock-seeded IV, and
 * streams the parts to std::cout.
 */
#include "seal/output.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/hmac.h>
#include <cryptopp/modes.h>
#include <cryptopp/sha.h>

#include <cstdlib>
#include <ctime>
#include <iostream>

#include "seal/crypto.h"
#include "seal/line_format.h"
#include "seal/split_text.h"

namespace quintora {
namespace seal {
namespace {

const CryptoPP::byte* bytesOf(std::string_view s) {
    return reinterpret_cast<const CryptoPP::byte*>(s.data());
}

std::string hmacHex(std::string_view key, std::string_view message) {
    CryptoPP::HMAC<CryptoPP::SHA256> mac(bytesOf(key), key.size());
    std::string hex;
    // The source pumps the whole message inside its constructor, and each filter is owned by the
    // one it is attached to, so hex holds all 64 digits once this statement ends.
    CryptoPP::StringSource(
        bytesOf(message), message.size(), true,
        new CryptoPP::HashFilter(mac, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex))));
    return hex;
}

}  // namespace

Iv drawIv(unsigned int seed) {
    std::srand(seed);
    Iv iv;
    constexpr int span = kIvByteMax - kIvByteMin + 1;
    for (auto& byte : iv) byte = static_cast<std::uint8_t>(std::rand() % span + kIvByteMin);
    return iv;
}

// The score is encrypted as decimal text: 1234567 has 7 characters and gets nine padding bytes of
// value 9 to fill one block. A 16-digit score already fills a block, so the padding adds a second
// and the field grows from 64 to 96 characters.
std::string cipherField(std::uint64_t score, std::string_view checksum, std::string_view salt,
                        const Iv& iv) {
    const std::string key = aesKey(checksum, salt);
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption aes(bytesOf(key), key.size(), iv.data());
    std::string cipherHex;
    CryptoPP::StringSource(std::to_string(score), true,
                           new CryptoPP::StreamTransformationFilter(
                               aes, new CryptoPP::HexEncoder(new CryptoPP::StringSink(cipherHex)),
                               CryptoPP::StreamTransformationFilter::PKCS_PADDING));
    return hexText({reinterpret_cast<const char*>(iv.data()), iv.size()}) + cipherHex;
}

std::string scoreCode(std::uint64_t score, std::string_view macKey) {
    return hmacHex(macKey, std::to_string(score));
}

std::string integrityCode(std::string_view cipherField, std::string_view checksum) {
    return hmacHex(checksum, cipherField);
}

std::string sealedLine(std::uint64_t score, std::string_view checksum, std::string_view salt,
                       std::string_view macKey, const Iv& iv) {
    const std::string field = cipherField(score, checksum, salt, iv);
    std::string line(kLinePrefix);
    line += field;
    line += kFieldSeparator;
    line += scoreCode(score, macKey);
    line += kFieldSeparator;
    line += integrityCode(field, checksum);
    return line;
}

}  // namespace seal

void Output::printOutput(std::uint64_t score, std::string checksum) {
    const std::string integrityKey = checksum;
    const std::string salt = seal::joinSplitText(seal::moduleSalt);
    const seal::Iv iv = seal::drawIv(static_cast<std::uint32_t>(std::time(nullptr)));
    const std::string field = seal::cipherField(score, checksum, salt, iv);
    // Salt, IV and encryption are done by now, so a failure in them has written nothing.
    std::cout << seal::kLinePrefix << field;
    // Both codes before either is written: a failure leaves the prefix and F alone.
    const std::string code = seal::scoreCode(score, seal::joinSplitText(seal::moduleMacKey));
    const std::string integrity = seal::integrityCode(field, integrityKey);
    std::cout << seal::kFieldSeparator << code << seal::kFieldSeparator << integrity;
}

}  // namespace quintora
