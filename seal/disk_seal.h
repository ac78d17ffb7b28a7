#pragma once
// The disk module's sealed line, which carries two speeds:
//   "qvout:" F "|" hex(M1) "|" hex(M2), no line end, where
//   V  = "%.0f|%.0f" of the write and read speeds,
//   F  = hex(IV) hex(AES-256-CBC(Pad(V))) under K = first 32 hex digits of
//        SHA-256(checksum + salt), IV from the secure random source,
//   M1 = HMAC-SHA256(checksum + score salt, "%.0f%.0f" of the speeds),
//   M2 = HMAC-SHA256(checksum, F as printed).
// Both salts come from the module's XOR-split key blocks.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quintora::seal {

// Fills the span with IV bytes or throws; the shipped module uses secureRandom.
using IvSource = void (*)(std::span<std::uint8_t>);

// Appends n bytes of value n, n = 16 - (length mod 16): PKCS#7 for 16-byte blocks,
// so a whole number of blocks gains a full block.
std::string Pad(std::string_view bytes);

// "%.0f|%.0f": nearest whole numbers, halves to even.
std::string ValuesText(double writeSpeed, double readSpeed);

// F for the values text under the module's first salt, with a fresh IV. Throws
// (std::system_error from the default source) when no IV can be had.
std::string OutputResult(std::string_view valuesText, std::string_view checksum, IvSource ivSource);
std::string OutputResult(std::string_view valuesText, std::string_view checksum);

// M1, 32 bytes, keyed with the checksum followed by the module's score salt.
std::string Hmac256(double writeSpeed, double readSpeed, std::string_view checksum);

// M2, 32 bytes, keyed with the bare checksum, over F as printed.
std::string Hmac256Integrity(std::string_view cipherField, std::string_view checksum);

// The deterministic cores of OutputResult and Hmac256, with the salts and IV given.
std::string diskCipherField(std::string_view valuesText, std::string_view checksum,
                            std::string_view salt, std::string_view iv);
std::string diskScoreCode(double writeSpeed, double readSpeed, std::string_view checksum,
                          std::string_view scoreSalt);

// "qvout:%s|%X|%X" from F and the two raw codes.
std::string diskLine(std::string_view cipherField, std::string_view scoreCode,
                     std::string_view integrityCode);

}  // namespace quintora::seal
