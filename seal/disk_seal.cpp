/*
 * Turns two speeds and a checksum into the parts of a sealed line. The values text is padded,
 * encrypted and printed as hex behind its IV, and the integrity code is then taken over that
 * finished field, so the field has to be made first. The score code comes straight from the speeds
 * and does not depend on the field. The short entry points add only the module's split salts and
 * the IV, then pass on to functions whose results depend on their arguments alone.
 */
#include "seal/disk_seal.h"

#include <array>
#include <cstdio>

#include "seal/crypto.h"
#include "seal/line_format.h"
#include "seal/secure_random.h"
#include "seal/split_text.h"

namespace quintora::seal {
namespace {

// Enough for two doubles of any magnitude in fixed notation (DBL_MAX has 309 digits).
std::string formatted(const char* format, double a, double b) {
    // Two numbers of 309 digits with signs, a bar and the closing zero need 622 bytes, so n stays
    // below the buffer size.
    std::array<char, 640> text;
    int n = std::snprintf(text.data(), text.size(), format, a, b);
    return std::string(text.data(), static_cast<std::size_t>(n));
}

}  // namespace

std::string Pad(std::string_view bytes) {
    const std::size_t n = kBlockBytes - bytes.size() % kBlockBytes;
    std::string padded(bytes);
    padded.append(n, static_cast<char>(n));
    return padded;
}

std::string ValuesText(double writeSpeed, double readSpeed) {
    return formatted("%.0f|%.0f", writeSpeed, readSpeed);
}

std::string diskCipherField(std::string_view valuesText, std::string_view checksum,
                            std::string_view salt, std::string_view iv) {
    const std::string key = aesKey(checksum, salt);
    // The IV leads the field so that a reader can decrypt it. One block of values gives 16 + 16
    // bytes, printed as 64 digits.
    std::string field(iv);
    field += aesCbcEncryptBlocks(key, iv, Pad(valuesText));
    return hexText(field);
}

std::string OutputResult(std::string_view valuesText, std::string_view checksum,
                         IvSource ivSource) {
    std::array<std::uint8_t, kIvBytes> iv;
    ivSource(iv);
    // The braces make a view of the local array, not a copy; the array outlives the call.
    return diskCipherField(valuesText, checksum, joinSplitText(moduleSalt),
                           {reinterpret_cast<const char*>(iv.data()), iv.size()});
}

std::string OutputResult(std::string_view valuesText, std::string_view checksum) {
    return OutputResult(valuesText, checksum, secureRandom);
}

std::string diskScoreCode(double writeSpeed, double readSpeed, std::string_view checksum,
                          std::string_view scoreSalt) {
    std::string key(checksum);
    key += scoreSalt;
    // Rounds exactly as ValuesText does, so the digits agree with those in the field: 1234.4 and
    // 567.6 give "1234568".
    return hmacSha256(key, formatted("%.0f%.0f", writeSpeed, readSpeed));
}

std::string Hmac256(double writeSpeed, double readSpeed, std::string_view checksum) {
    return diskScoreCode(writeSpeed, readSpeed, checksum, joinSplitText(moduleScoreSalt));
}

std::string Hmac256Integrity(std::string_view cipherField, std::string_view checksum) {
    return hmacSha256(checksum, cipherField);
}

std::string diskLine(std::string_view cipherField, std::string_view scoreCode,
                     std::string_view integrityCode) {
    std::string line(kLinePrefix);
    line += cipherField;
    line += kFieldSeparator;
    // The codes arrive as raw bytes and are turned into hex here, whereas the cipher field is hex
    // already and is appended as it stands.
    line += hexText(scoreCode);
    line += kFieldSeparator;
    line += hexText(integrityCode);
    return line;
}

}  // namespace quintora::seal
