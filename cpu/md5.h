#pragma once
#include <cstdint>

namespace quintora::cpu {

// MD5 (RFC 1321) state of one message.
struct MD5_CTX {
    std::uint32_t count[2];   // message bits modulo 2^64, low word first
    std::uint32_t state[4];   // chaining words A, B, C, D
    std::uint8_t buffer[64];  // the block being collected
    std::uint8_t digest[16];  // written by MD5Final
};

void MD5Init(MD5_CTX& ctx);

// Appends length bytes to the message, compressing each block as it fills.
void MD5Update(MD5_CTX& ctx, const void* data, std::uint32_t length);

// Pads the message, compresses the last block(s) and stores the digest in
// ctx.digest. The context must be initialised again before it is reused.
void MD5Final(MD5_CTX& ctx);

// The RFC 1321 compression of one block, given as its sixteen little-endian
// words, into the chaining words.
void Transform(std::uint32_t state[4], const std::uint32_t block[16]);

}  // namespace quintora::cpu
