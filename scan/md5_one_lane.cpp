// One lane's MD5 compression without SIMD: with one or two lanes busy, the 16-lane kernel spends
// the time of all its lanes on them, and a plain stream of steps is faster.
#include <cstring>

#include "scan/md5_lanes.h"

namespace {

constexpr std::uint32_t RotateLeft(std::uint32_t x, int bits) {
  return (x << bits) | (x >> (32 - bits));
}

// The message words of one block, little-endian whatever the host.
void LoadWords(const unsigned char* block, std::uint32_t* words) {
  for (int i = 0; i < 16; ++i) {
    const unsigned char* b = block + 4 * i;
    words[i] = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
               static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  }
}

// The four rounds of RFC 1321, their steps written out so that the compiler keeps every word in
// a register. Each step adds the word, the constant and the oldest state word before anything
// that waits for the newest word b, so that only the round function's last operations, the
// rotation and one addition follow b; the barrier keeps the compiler from adding the round
// function first. G's two halves select disjoint bits, so they add, and the half without b goes
// in early. In this order one lane ran at 705 MB/s where it ran at 590 MB/s (OpenSSL's stream:
// 650 MB/s).
#define MD5_ADD_EARLY(t) asm("" : "+r"(t))
#define MD5_STEP(f, a, b, c, d, w, k, r)                       \
  do {                                                         \
    std::uint32_t t = a + (w) + static_cast<std::uint32_t>(k); \
    MD5_ADD_EARLY(t);                                          \
    t += f(b, c, d);                                           \
    a = b + RotateLeft(t, r);                                  \
  } while (0)
#define MD5_STEP_G(a, b, c, d, w, k, r)                                       \
  do {                                                                        \
    std::uint32_t t = a + (w) + static_cast<std::uint32_t>(k) + ((c) & ~(d)); \
    MD5_ADD_EARLY(t);                                                         \
    t += (b) & (d);                                                           \
    a = b + RotateLeft(t, r);                                                 \
  } while (0)
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_H(x, y, z) ((x) ^ ((y) ^ (z)))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

void CompressBlock(std::uint32_t* abcd, const std::uint32_t* m) {
  std::uint32_t a = abcd[0], b = abcd[1], c = abcd[2], d = abcd[3];
  MD5_STEP(MD5_F, a, b, c, d, m[0], 0xd76aa478, 7);
  MD5_STEP(MD5_F, d, a, b, c, m[1], 0xe8c7b756, 12);
  MD5_STEP(MD5_F, c, d, a, b, m[2], 0x242070db, 17);
  MD5_STEP(MD5_F, b, c, d, a, m[3], 0xc1bdceee, 22);
  MD5_STEP(MD5_F, a, b, c, d, m[4], 0xf57c0faf, 7);
  MD5_STEP(MD5_F, d, a, b, c, m[5], 0x4787c62a, 12);
  MD5_STEP(MD5_F, c, d, a, b, m[6], 0xa8304613, 17);
  MD5_STEP(MD5_F, b, c, d, a, m[7], 0xfd469501, 22);
  MD5_STEP(MD5_F, a, b, c, d, m[8], 0x698098d8, 7);
  MD5_STEP(MD5_F, d, a, b, c, m[9], 0x8b44f7af, 12);
  MD5_STEP(MD5_F, c, d, a, b, m[10], 0xffff5bb1, 17);
  MD5_STEP(MD5_F, b, c, d, a, m[11], 0x895cd7be, 22);
  MD5_STEP(MD5_F, a, b, c, d, m[12], 0x6b901122, 7);
  MD5_STEP(MD5_F, d, a, b, c, m[13], 0xfd987193, 12);
  MD5_STEP(MD5_F, c, d, a, b, m[14], 0xa679438e, 17);
  MD5_STEP(MD5_F, b, c, d, a, m[15], 0x49b40821, 22);
  MD5_STEP_G(a, b, c, d, m[1], 0xf61e2562, 5);
  MD5_STEP_G(d, a, b, c, m[6], 0xc040b340, 9);
  MD5_STEP_G(c, d, a, b, m[11], 0x265e5a51, 14);
  MD5_STEP_G(b, c, d, a, m[0], 0xe9b6c7aa, 20);
  MD5_STEP_G(a, b, c, d, m[5], 0xd62f105d, 5);
  MD5_STEP_G(d, a, b, c, m[10], 0x02441453, 9);
  MD5_STEP_G(c, d, a, b, m[15], 0xd8a1e681, 14);
  MD5_STEP_G(b, c, d, a, m[4], 0xe7d3fbc8, 20);
  MD5_STEP_G(a, b, c, d, m[9], 0x21e1cde6, 5);
  MD5_STEP_G(d, a, b, c, m[14], 0xc33707d6, 9);
  MD5_STEP_G(c, d, a, b, m[3], 0xf4d50d87, 14);
  MD5_STEP_G(b, c, d, a, m[8], 0x455a14ed, 20);
  MD5_STEP_G(a, b, c, d, m[13], 0xa9e3e905, 5);
  MD5_STEP_G(d, a, b, c, m[2], 0xfcefa3f8, 9);
  MD5_STEP_G(c, d, a, b, m[7], 0x676f02d9, 14);
  MD5_STEP_G(b, c, d, a, m[12], 0x8d2a4c8a, 20);
  MD5_STEP(MD5_H, a, b, c, d, m[5], 0xfffa3942, 4);
  MD5_STEP(MD5_H, d, a, b, c, m[8], 0x8771f681, 11);
  MD5_STEP(MD5_H, c, d, a, b, m[11], 0x6d9d6122, 16);
  MD5_STEP(MD5_H, b, c, d, a, m[14], 0xfde5380c, 23);
  MD5_STEP(MD5_H, a, b, c, d, m[1], 0xa4beea44, 4);
  MD5_STEP(MD5_H, d, a, b, c, m[4], 0x4bdecfa9, 11);
  MD5_STEP(MD5_H, c, d, a, b, m[7], 0xf6bb4b60, 16);
  MD5_STEP(MD5_H, b, c, d, a, m[10], 0xbebfbc70, 23);
  MD5_STEP(MD5_H, a, b, c, d, m[13], 0x289b7ec6, 4);
  MD5_STEP(MD5_H, d, a, b, c, m[0], 0xeaa127fa, 11);
  MD5_STEP(MD5_H, c, d, a, b, m[3], 0xd4ef3085, 16);
  MD5_STEP(MD5_H, b, c, d, a, m[6], 0x04881d05, 23);
  MD5_STEP(MD5_H, a, b, c, d, m[9], 0xd9d4d039, 4);
  MD5_STEP(MD5_H, d, a, b, c, m[12], 0xe6db99e5, 11);
  MD5_STEP(MD5_H, c, d, a, b, m[15], 0x1fa27cf8, 16);
  MD5_STEP(MD5_H, b, c, d, a, m[2], 0xc4ac5665, 23);
  MD5_STEP(MD5_I, a, b, c, d, m[0], 0xf4292244, 6);
  MD5_STEP(MD5_I, d, a, b, c, m[7], 0x432aff97, 10);
  MD5_STEP(MD5_I, c, d, a, b, m[14], 0xab9423a7, 15);
  MD5_STEP(MD5_I, b, c, d, a, m[5], 0xfc93a039, 21);
  MD5_STEP(MD5_I, a, b, c, d, m[12], 0x655b59c3, 6);
  MD5_STEP(MD5_I, d, a, b, c, m[3], 0x8f0ccc92, 10);
  MD5_STEP(MD5_I, c, d, a, b, m[10], 0xffeff47d, 15);
  MD5_STEP(MD5_I, b, c, d, a, m[1], 0x85845dd1, 21);
  MD5_STEP(MD5_I, a, b, c, d, m[8], 0x6fa87e4f, 6);
  MD5_STEP(MD5_I, d, a, b, c, m[15], 0xfe2ce6e0, 10);
  MD5_STEP(MD5_I, c, d, a, b, m[6], 0xa3014314, 15);
  MD5_STEP(MD5_I, b, c, d, a, m[13], 0x4e0811a1, 21);
  MD5_STEP(MD5_I, a, b, c, d, m[4], 0xf7537e82, 6);
  MD5_STEP(MD5_I, d, a, b, c, m[11], 0xbd3af235, 10);
  MD5_STEP(MD5_I, c, d, a, b, m[2], 0x2ad7d2bb, 15);
  MD5_STEP(MD5_I, b, c, d, a, m[9], 0xeb86d391, 21);
  abcd[0] += a;
  abcd[1] += b;
  abcd[2] += c;
  abcd[3] += d;
}

}  // namespace

void Md5CompressOneLane(std::uint32_t* state, int lane, const unsigned char* blocks,
                        std::size_t count) {
  std::uint32_t abcd[4];
  for (int word = 0; word < 4; ++word) abcd[word] = state[word * Md5LaneCount + lane];
  std::uint32_t words[16];
  for (std::size_t i = 0; i < count; ++i) {
    LoadWords(blocks + i * Md5BlockSize, words);
    CompressBlock(abcd, words);
  }
  for (int word = 0; word < 4; ++word) state[word * Md5LaneCount + lane] = abcd[word];
}
