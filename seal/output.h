#pragma once
// The sealed result line of the processor, memory and graphics modules:
//   "qvout:" F "|" M1 "|" M2, no line end, where
//   F  = hex(IV) hex(AES-256-CBC(decimal score, PKCS#7)) under K = first 32 hex
//        digits of SHA-256(checksum + salt text),
//   M1 = hex(HMAC-SHA256(MAC key text, decimal score)),
//   M2 = hex(HMAC-SHA256(checksum, F as printed)).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quintora {

namespace seal {

using Iv = std::array<std::uint8_t, 16>;

// Seeds the process-wide rand() with the seed, then draws IV bytes 0 to 15 as
// (rand() mod 99) + 1, so that every byte lies in kIvByteMin..kIvByteMax (1..99).
Iv drawIv(unsigned int seed);

std::string cipherField(std::uint64_t score, std::string_view checksum, std::string_view salt,
                        const Iv& iv);
std::string scoreCode(std::uint64_t score, std::string_view macKey);
std::string integrityCode(std::string_view cipherField, std::string_view checksum);

// The whole line for the given key texts and IV: the deterministic core of
// Output::printOutput.
std::string sealedLine(std::uint64_t score, std::string_view checksum, std::string_view salt,
                       std::string_view macKey, const Iv& iv);

}  // namespace seal

class Output {
public:
    // Appends the sealed line for this module's built-in key texts to std::cout,
    // seeding the IV from the calendar second. It writes "qvout:" and F before
    // it computes the two codes and the rest of the line only once both are
    // computed, so a failure leaves "qvout:" F alone; it neither ends the line
    // nor flushes, and reports nothing: a library failure propagates as an
    // exception.
    static void printOutput(std::uint64_t score, std::string checksum);
};

}  // namespace quintora
