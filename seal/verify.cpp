#include "seal/verify.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "seal/crypto.h"
#include "seal/line_format.h"

namespace quintora::seal {
namespace {

using seal::equalInConstantTime;
using seal::hexText;
using seal::hmacSha256;

struct Fields {
    std::string_view cipher, scoreCode, integrityCode;
};

Verdict rejected(std::string reason) {
    return {false, {}, std::move(reason)};
}

bool splitFields(std::string_view rest, Fields& fields) {
    std::size_t first = rest.find(kFieldSeparator);
    if (first == std::string_view::npos) return false;
    std::size_t second = rest.find(kFieldSeparator, first + 1);
    if (second == std::string_view::npos ||
        rest.find(kFieldSeparator, second + 1) != std::string_view::npos) {
        return false;
    }
    fields = {rest.substr(0, first), rest.substr(first + 1, second - first - 1),
              rest.substr(second + 1)};
    return true;
}

bool isUpperHex(std::string_view s) {
    std::string ignored;
    return seal::decodeHex(s, ignored);
}

// The processor, memory and graphics lines carry one or two cipher blocks; the
// disk line carries as many as its values text needs.
bool cipherLengthFits(Module module, std::size_t length) {
    if (length < kIvHexLength + kBlockHexLength) return false;
    std::size_t cipher = length - kIvHexLength;
    if (module == Module::disk) return cipher % kBlockHexLength == 0;
    return cipher == kBlockHexLength || cipher == 2 * kBlockHexLength;
}

// Digits without a leading zero; a score must also fit 64 bits, while a disk
// speed is any whole number "%.0f" can print.
bool isDecimal(std::string_view s, bool fitsScore) {
    if (s.empty() || (s.size() > 1 && s.front() == '0')) return false;
    if (!fitsScore) return s.find_first_not_of("0123456789") == std::string_view::npos;
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc{} && ptr == s.data() + s.size();
}

struct FormatKeys {
    std::string salt;          // joins the checksum in the AES key
    std::string scoreCodeKey;  // keys the score code
};

const std::string& keyText(const keys::KeyFile& keys, Module module, std::string_view block) {
    return keys.get(keyEntry(module, block)->name);
}

FormatKeys formatKeys(Module module, std::string_view checksum, const keys::KeyFile& keys) {
    const std::string& salt = keyText(keys, module, kSaltBlock);
    if (module == Module::disk) {
        return {salt, std::string(checksum) + keyText(keys, module, kScoreSaltBlock)};
    }
    return {salt, keyText(keys, module, kMacKeyBlock)};
}

// The sealing of the processor, memory and graphics modules draws every IV byte
// from a narrow range; a byte outside it is no line that module printed.
bool ivInRange(Module module, std::string_view iv) {
    if (module == Module::disk) return true;
    return std::all_of(iv.begin(), iv.end(), [](char c) {
        auto byte = static_cast<std::uint8_t>(c);
        return byte >= kIvByteMin && byte <= kIvByteMax;
    });
}

// The decrypted text and the message of the score code: the score itself, or
// for the disk module "WRITE|READ" and the two numbers without the bar.
bool decimalValue(Module module, std::string_view plain, std::string& message) {
    if (module != Module::disk) {
        message = plain;
        return isDecimal(plain, true);
    }
    std::size_t bar = plain.find('|');
    if (bar == std::string_view::npos) return false;
    std::string_view write = plain.substr(0, bar), read = plain.substr(bar + 1);
    message = std::string(write) + std::string(read);
    return isDecimal(write, false) && isDecimal(read, false);
}

}  // namespace

Verdict verifyLine(Module module, std::string_view line, std::string_view checksum,
                   const keys::KeyFile& keys) {
    if (!line.starts_with(kLinePrefix)) return rejected("prefix");
    Fields f;
    if (!splitFields(line.substr(kLinePrefix.size()), f)) return rejected("field count");
    if (!isUpperHex(f.cipher) || !cipherLengthFits(module, f.cipher.size()) ||
        !isUpperHex(f.scoreCode) || f.scoreCode.size() != kCodeHexLength ||
        !isUpperHex(f.integrityCode) || f.integrityCode.size() != kCodeHexLength) {
        return rejected("hex form");
    }
    std::string bytes, plain;
    seal::decodeHex(f.cipher, bytes);
    std::string_view iv = std::string_view(bytes).substr(0, kIvBytes);
    std::string_view cipher = std::string_view(bytes).substr(kIvBytes);
    if (!ivInRange(module, iv)) return rejected("IV range");
    if (!equalInConstantTime(hexText(hmacSha256(checksum, f.cipher)), f.integrityCode)) {
        return rejected("integrity code");
    }
    const FormatKeys k = formatKeys(module, checksum, keys);
    if (!seal::aesCbcDecryptPkcs7(seal::aesKey(checksum, k.salt), iv, cipher, plain)) {
        return rejected("decryption or padding");
    }
    std::string message;
    if (!decimalValue(module, plain, message)) return rejected("decimal form of the score");
    if (!equalInConstantTime(hexText(hmacSha256(k.scoreCodeKey, message)), f.scoreCode)) {
        return rejected("score code");
    }
    return {true, plain, {}};
}

}  // namespace quintora::seal
