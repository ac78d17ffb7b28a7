#pragma once
// The cryptographic building blocks that both line formats share, over Crypto++.
// Byte strings travel as std::string; every hex text is upper case, two digits a
// byte, no separators.

#include <string>
#include <string_view>

namespace quintora::seal {

std::string hexText(std::string_view bytes);
// Decodes upper-case hex only; returns false for any other character or an odd length.
bool decodeHex(std::string_view hex, std::string& bytes);

std::string sha256(std::string_view message);
std::string hmacSha256(std::string_view key, std::string_view message);

// The AES-256 key: the first 32 characters of the upper-case hex text of
// SHA-256(checksum followed by salt), taken as bytes.
std::string aesKey(std::string_view checksum, std::string_view salt);

// AES-256-CBC over whole blocks (the caller pads). Throws on a partial block.
std::string aesCbcEncryptBlocks(std::string_view key, std::string_view iv, std::string_view plain);
// AES-256-CBC decryption with strict PKCS#7 removal; false on any padding fault.
bool aesCbcDecryptPkcs7(std::string_view key, std::string_view iv, std::string_view cipher,
                        std::string& plain);

// Constant-time equality of two byte strings of the same length.
bool equalInConstantTime(std::string_view a, std::string_view b);

}  // namespace quintora::seal
