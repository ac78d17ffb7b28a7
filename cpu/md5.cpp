/*
 * Computes MD5 over a message that arrives in pieces of any length. MD5Init comes first, then any
 * number of MD5Update calls, then MD5Final. Whole blocks go through Transform, while a remainder
 * waits in the context's buffer; the bit count alone tells how full that buffer is. The rounds are
 * templates, so shifts, constants and word indexes are chosen by compile-time arguments.
 */
#include "cpu/md5.h"

#include <bit>
#include <cstring>

namespace quintora::cpu {
namespace {

// floor(|sin(i + 1)| x 2^32), RFC 1321.
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// One row per round; the four steps of a quad take the columns in turn.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Which message word step i of each round reads.
constexpr int wordIndex(int round, int i) {
    // Each stride is odd, so sixteen steps modulo 16 read each word exactly once. Round 1 starts
    // 1, 6, 11, 0.
    constexpr int kFirst[4] = {0, 1, 5, 0};
    constexpr int kStride[4] = {1, 5, 3, 7};
    return (kFirst[round] + kStride[round] * i) % 16;
}

// The four round functions, each written so that b (the word computed by the
// step just before) enters as late as possible: the step chain is the whole
// cost of MD5, and everything that does not wait for b overlaps with it.
template <int Round>
inline std::uint32_t mix(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    // Picks the bit of c where b is 1 and the bit of d where b is 0.
    if constexpr (Round == 0) return d ^ (b & (c ^ d));
    if constexpr (Round == 1) return (c & ~d) + (b & d);  // disjoint bits: + equals |
    if constexpr (Round == 2) return b ^ (c ^ d);
    if constexpr (Round == 3) return c ^ (b | ~d);
}

// Only a changes. The new a then serves as b in the next step, which is why the steps form a
// chain.
template <int Round, int I>
inline void step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                 const std::uint32_t* x) {
    a = b + std::rotl(a + x[wordIndex(Round, I)] + kSine[16 * Round + I] + mix<Round>(b, c, d),
                      kShift[Round][I % 4]);
}

// The roles of the words rotate through the argument order instead of moving values. After four
// steps each word is back in its place, so every quad can be called alike.
template <int Round, int Quad>
inline void quad(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
                 const std::uint32_t* x) {
    step<Round, 4 * Quad + 0>(a, b, c, d, x);
    step<Round, 4 * Quad + 1>(d, a, b, c, x);
    step<Round, 4 * Quad + 2>(c, d, a, b, x);
    step<Round, 4 * Quad + 3>(b, c, d, a, x);
}

template <int Round>
inline void md5Round(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
                     const std::uint32_t* x) {
    quad<Round, 0>(a, b, c, d, x);
    quad<Round, 1>(a, b, c, d, x);
    quad<Round, 2>(a, b, c, d, x);
    quad<Round, 3>(a, b, c, d, x);
}

std::uint32_t loadLittle(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t v;
        // Copied bytewise because a block read straight from the caller's data may have any
        // alignment.
        std::memcpy(&v, p, 4);
        return v;
    }
    return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24;
}

void storeLittle(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> 8 * i);
}

void compress(std::uint32_t state[4], const std::uint8_t* block) {
    std::uint32_t words[16];
    for (int i = 0; i < 16; ++i) words[i] = loadLittle(block + 4 * i);
    Transform(state, words);
}

}  // namespace

void Transform(std::uint32_t state[4], const std::uint32_t block[16]) {
    // The rounds work on copies, since the old chaining values are still needed for the additions
    // at the end.
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    md5Round<0>(a, b, c, d, block);
    md5Round<1>(a, b, c, d, block);
    md5Round<2>(a, b, c, d, block);
    md5Round<3>(a, b, c, d, block);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD5Init(MD5_CTX& ctx) {
    ctx.count[0] = ctx.count[1] = 0;
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
}

void MD5Update(MD5_CTX& ctx, const void* data, std::uint32_t length) {
    if (length == 0) return;  // data may then be null
    auto* in = static_cast<const std::uint8_t*>(data);
    std::uint32_t used = (ctx.count[0] >> 3) & 63;
    std::uint32_t low = ctx.count[0] + (length << 3);
    // The shift by 3 drops the top three bits of length, and length >> 29 brings them back. A low
    // word smaller than before means the sum wrapped.
    ctx.count[1] += (length >> 29) + (low < ctx.count[0] ? 1 : 0);
    ctx.count[0] = low;

    if (used > 0) {
        // Tops up the partial block first. With 60 bytes waiting and 10 new ones, 4 complete the
        // block and 6 are left for the code below.
        std::uint32_t take = length < 64 - used ? length : 64 - used;
        std::memcpy(ctx.buffer + used, in, take);
        in += take;
        length -= take;
        if (used + take < 64) return;
        compress(ctx.state, ctx.buffer);
    }
    for (; length >= 64; in += 64, length -= 64) compress(ctx.state, in);
    if (length > 0) std::memcpy(ctx.buffer, in, length);
}

void MD5Final(MD5_CTX& ctx) {
    std::uint32_t used = (ctx.count[0] >> 3) & 63;
    // MD5Update never leaves a full buffer behind, so there is room for this byte.
    ctx.buffer[used++] = 0x80;
    // The length needs the last 8 bytes. A 55-byte message gives used = 56 and still fits; 56
    // bytes give 57 and need a second block.
    if (used > 56) {
        std::memset(ctx.buffer + used, 0, 64 - used);
        compress(ctx.state, ctx.buffer);
        used = 0;
    }
    std::memset(ctx.buffer + used, 0, 56 - used);
    // Padding bypasses MD5Update, so the count still covers the message alone.
    storeLittle(ctx.buffer + 56, ctx.count[0]);
    storeLittle(ctx.buffer + 60, ctx.count[1]);
    compress(ctx.state, ctx.buffer);
    for (int i = 0; i < 4; ++i) storeLittle(ctx.digest + 4 * i, ctx.state[i]);
}

}  // namespace quintora::cpu
