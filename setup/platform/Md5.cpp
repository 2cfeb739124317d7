/*
 * Computes MD5 digests in one call over a memory range. Init sets the starting state, Update
 * gathers input into 64-byte blocks and runs Transform on each full one, and Final pads the
 * message, appends its length and writes out the state. The three share a context on the caller's
 * stack and must run in that order; Final alters the context, so each digest starts with a new
 * one.
 */
#include "setup/platform/Md5.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

struct Md5Context {
    uint32_t state[4];
    // Also gives the fill level of buffer: (bitCount / 8) % 64 bytes are waiting there between
    // calls.
    uint64_t bitCount;
    unsigned char buffer[64];
};

constexpr uint32_t kSines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr unsigned kShifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

uint32_t RotateLeft(uint32_t value, unsigned count)
{
    // Count must stay within 1 to 31, since shifting a 32-bit value by 32 is undefined; kShifts
    // holds 4 to 23.
    return (value << count) | (value >> (32 - count));
}

void Transform(uint32_t state[4], const unsigned char block[64])
{
    uint32_t words[16];
    for (int i = 0; i < 16; ++i) {
        // Words are read low byte first whatever the host's byte order: 01 02 03 04 becomes
        // 0x04030201.
        words[i] = static_cast<uint32_t>(block[i * 4]) | (static_cast<uint32_t>(block[i * 4 + 1]) << 8) |
                   (static_cast<uint32_t>(block[i * 4 + 2]) << 16) | (static_cast<uint32_t>(block[i * 4 + 3]) << 24);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (unsigned i = 0; i < 64; ++i) {
        uint32_t f;
        unsigned g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Each round visits all 16 words in its own order; here i = 16, 17, 18 picks words 1,
            // 6, 11.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The sums rely on unsigned arithmetic wrapping at 32 bits.
        const uint32_t next = b + RotateLeft(a + f + kSines[i] + words[g], kShifts[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Adding to the old state, not replacing it, chains this block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void Init(Md5Context& context)
{
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
    context.bitCount = 0;
}

void Update(Md5Context& context, const unsigned char* data, std::size_t length)
{
    // Read before bitCount grows, or the new bytes would land at the wrong offset.
    std::size_t used = static_cast<std::size_t>((context.bitCount / 8) % 64);
    context.bitCount += static_cast<uint64_t>(length) * 8;
    while (length > 0) {
        const std::size_t take = std::min<std::size_t>(64 - used, length);
        std::memcpy(context.buffer + used, data, take);
        used += take;
        data += take;
        length -= take;
        if (used == 64) {
            Transform(context.state, context.buffer);
            used = 0;
        }
    }
}

void Final(Md5Context& context, unsigned char out[16])
{
    unsigned char lengthBytes[8];
    // Saved before padding, because the Update calls below advance bitCount and the stored length
    // must cover the message alone.
    for (int i = 0; i < 8; ++i)
        lengthBytes[i] = static_cast<unsigned char>(context.bitCount >> (8 * i));
    const std::size_t used = static_cast<std::size_t>((context.bitCount / 8) % 64);
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. With used = 3 it adds 53;
    // with used = 60 it adds 60, spilling into a second block. The largest case, used = 56, takes
    // all 64 bytes of kPadding.
    const std::size_t padding = used < 56 ? 56 - used : 120 - used;
    static const unsigned char kPadding[64] = {0x80};
    Update(context, kPadding, padding);
    Update(context, lengthBytes, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[i * 4 + j] = static_cast<unsigned char>(context.state[i] >> (8 * j));
}

}  // namespace

void ComputeMd5(unsigned char out[16], const unsigned char* data, unsigned length)
{
    // Zero length still yields a digest here, unlike in Md5HexOfBytes.
    Md5Context context;
    Init(context);
    Update(context, data, length);
    Final(context, out);
}

void Md5HexOfBytes(std::string& out, const unsigned char* data, std::size_t length)
{
    out.clear();
    if (length == 0)
        return;
    Md5Context context;
    Init(context);
    Update(context, data, length);
    unsigned char digest[16];
    Final(context, digest);
    static const char kHex[] = "0123456789abcdef";
    out.reserve(32);
    for (unsigned char byte : digest) {
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0f]);
    }
}
