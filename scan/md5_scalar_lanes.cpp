// MD5 compression without SIMD, for the few lanes busy when a run drains: the 16-lane kernel
// spends the time of all its lanes however few hold data, while one lane's steps form a single
// chain of dependent additions that leaves most of the core idle, so two lanes are interleaved
// step by step and run nearly twice as fast as one after the other (about 1.2 GB/s against 0.65).
#include "scan/md5_lanes.h"

namespace {

constexpr std::uint32_t RotateLeft(std::uint32_t x, int bits) {
  return (x << bits) | (x >> (32 - bits));
}

// Word i of a block, little-endian whatever the host (one load where the host is).
inline std::uint32_t Word(const unsigned char* block, int i) {
  const unsigned char* b = block + 4 * i;
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// The 64 steps of RFC 1321: the round function, the roles of the four state words (turning by one
// each step), the message word, the constant and the rotation.
#define MD5_STEPS(S)                   \
  S(F, a, b, c, d, 0, 0xd76aa478, 7)   \
  S(F, d, a, b, c, 1, 0xe8c7b756, 12)  \
  S(F, c, d, a, b, 2, 0x242070db, 17)  \
  S(F, b, c, d, a, 3, 0xc1bdceee, 22)  \
  S(F, a, b, c, d, 4, 0xf57c0faf, 7)   \
  S(F, d, a, b, c, 5, 0x4787c62a, 12)  \
  S(F, c, d, a, b, 6, 0xa8304613, 17)  \
  S(F, b, c, d, a, 7, 0xfd469501, 22)  \
  S(F, a, b, c, d, 8, 0x698098d8, 7)   \
  S(F, d, a, b, c, 9, 0x8b44f7af, 12)  \
  S(F, c, d, a, b, 10, 0xffff5bb1, 17) \
  S(F, b, c, d, a, 11, 0x895cd7be, 22) \
  S(F, a, b, c, d, 12, 0x6b901122, 7)  \
  S(F, d, a, b, c, 13, 0xfd987193, 12) \
  S(F, c, d, a, b, 14, 0xa679438e, 17) \
  S(F, b, c, d, a, 15, 0x49b40821, 22) \
  S(G, a, b, c, d, 1, 0xf61e2562, 5)   \
  S(G, d, a, b, c, 6, 0xc040b340, 9)   \
  S(G, c, d, a, b, 11, 0x265e5a51, 14) \
  S(G, b, c, d, a, 0, 0xe9b6c7aa, 20)  \
  S(G, a, b, c, d, 5, 0xd62f105d, 5)   \
  S(G, d, a, b, c, 10, 0x02441453, 9)  \
  S(G, c, d, a, b, 15, 0xd8a1e681, 14) \
  S(G, b, c, d, a, 4, 0xe7d3fbc8, 20)  \
  S(G, a, b, c, d, 9, 0x21e1cde6, 5)   \
  S(G, d, a, b, c, 14, 0xc33707d6, 9)  \
  S(G, c, d, a, b, 3, 0xf4d50d87, 14)  \
  S(G, b, c, d, a, 8, 0x455a14ed, 20)  \
  S(G, a, b, c, d, 13, 0xa9e3e905, 5)  \
  S(G, d, a, b, c, 2, 0xfcefa3f8, 9)   \
  S(G, c, d, a, b, 7, 0x676f02d9, 14)  \
  S(G, b, c, d, a, 12, 0x8d2a4c8a, 20) \
  S(H, a, b, c, d, 5, 0xfffa3942, 4)   \
  S(H, d, a, b, c, 8, 0x8771f681, 11)  \
  S(H, c, d, a, b, 11, 0x6d9d6122, 16) \
  S(H, b, c, d, a, 14, 0xfde5380c, 23) \
  S(H, a, b, c, d, 1, 0xa4beea44, 4)   \
  S(H, d, a, b, c, 4, 0x4bdecfa9, 11)  \
  S(H, c, d, a, b, 7, 0xf6bb4b60, 16)  \
  S(H, b, c, d, a, 10, 0xbebfbc70, 23) \
  S(H, a, b, c, d, 13, 0x289b7ec6, 4)  \
  S(H, d, a, b, c, 0, 0xeaa127fa, 11)  \
  S(H, c, d, a, b, 3, 0xd4ef3085, 16)  \
  S(H, b, c, d, a, 6, 0x04881d05, 23)  \
  S(H, a, b, c, d, 9, 0xd9d4d039, 4)   \
  S(H, d, a, b, c, 12, 0xe6db99e5, 11) \
  S(H, c, d, a, b, 15, 0x1fa27cf8, 16) \
  S(H, b, c, d, a, 2, 0xc4ac5665, 23)  \
  S(I, a, b, c, d, 0, 0xf4292244, 6)   \
  S(I, d, a, b, c, 7, 0x432aff97, 10)  \
  S(I, c, d, a, b, 14, 0xab9423a7, 15) \
  S(I, b, c, d, a, 5, 0xfc93a039, 21)  \
  S(I, a, b, c, d, 12, 0x655b59c3, 6)  \
  S(I, d, a, b, c, 3, 0x8f0ccc92, 10)  \
  S(I, c, d, a, b, 10, 0xffeff47d, 15) \
  S(I, b, c, d, a, 1, 0x85845dd1, 21)  \
  S(I, a, b, c, d, 8, 0x6fa87e4f, 6)   \
  S(I, d, a, b, c, 15, 0xfe2ce6e0, 10) \
  S(I, c, d, a, b, 6, 0xa3014314, 15)  \
  S(I, b, c, d, a, 13, 0x4e0811a1, 21) \
  S(I, a, b, c, d, 4, 0xf7537e82, 6)   \
  S(I, d, a, b, c, 11, 0xbd3af235, 10) \
  S(I, c, d, a, b, 2, 0x2ad7d2bb, 15)  \
  S(I, b, c, d, a, 9, 0xeb86d391, 21)

// Each step adds the word, the constant and the oldest state word before anything that waits for
// the newest word b, so that only the round function's last operations, the rotation and one
// addition follow b; the barrier keeps the compiler from adding the round function first. G's two
// halves select disjoint bits, so they add, and the half without b goes in early. In this order
// one lane ran at 705 MB/s where it ran at 590 MB/s (OpenSSL's stream: 650 MB/s).
#define MD5_EARLY_F(b, c, d) 0u
#define MD5_LATE_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define MD5_EARLY_G(b, c, d) ((c) & ~(d))
#define MD5_LATE_G(b, c, d) ((b) & (d))
#define MD5_EARLY_H(b, c, d) 0u
#define MD5_LATE_H(b, c, d) ((b) ^ ((c) ^ (d)))
#define MD5_EARLY_I(b, c, d) 0u
#define MD5_LATE_I(b, c, d) ((c) ^ ((b) | ~(d)))
// The state words of a chain are named p##a to p##d: held in named variables rather than an
// array, GCC at -O2 kept them in registers and ran a lane 15 % faster.
#define MD5_STEP(p, m, f, A, B, C, D, w, k, r)                                               \
  do {                                                                                       \
    std::uint32_t t =                                                                        \
        p##A + Word(m, w) + static_cast<std::uint32_t>(k) + MD5_EARLY_##f(p##B, p##C, p##D); \
    asm("" : "+r"(t));                                                                       \
    t += MD5_LATE_##f(p##B, p##C, p##D);                                                     \
    p##A = p##B + RotateLeft(t, r);                                                          \
  } while (0);

// Adds a block's chain to the state it started from.
inline void AddChain(std::uint32_t* abcd, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                     std::uint32_t d) {
  abcd[0] += a;
  abcd[1] += b;
  abcd[2] += c;
  abcd[3] += d;
}

// One block of one lane.
void CompressBlock(std::uint32_t* abcd, const unsigned char* m) {
  std::uint32_t pa = abcd[0], pb = abcd[1], pc = abcd[2], pd = abcd[3];
#define MD5_ONE(f, A, B, C, D, w, k, r) MD5_STEP(p, m, f, A, B, C, D, w, k, r)
  MD5_STEPS(MD5_ONE)
#undef MD5_ONE
  AddChain(abcd, pa, pb, pc, pd);
}

// One block of each of two lanes, their steps taken in turn.
void CompressTwoBlocks(std::uint32_t* abcd0, const unsigned char* m0, std::uint32_t* abcd1,
                       const unsigned char* m1) {
  std::uint32_t pa = abcd0[0], pb = abcd0[1], pc = abcd0[2], pd = abcd0[3];
  std::uint32_t qa = abcd1[0], qb = abcd1[1], qc = abcd1[2], qd = abcd1[3];
#define MD5_TWO(f, A, B, C, D, w, k, r) \
  MD5_STEP(p, m0, f, A, B, C, D, w, k, r) MD5_STEP(q, m1, f, A, B, C, D, w, k, r)
  MD5_STEPS(MD5_TWO)
#undef MD5_TWO
  AddChain(abcd0, pa, pb, pc, pd);
  AddChain(abcd1, qa, qb, qc, qd);
}

void LoadState(const std::uint32_t* state, int lane, std::uint32_t* abcd) {
  for (int word = 0; word < 4; ++word) abcd[word] = state[word * Md5LaneCount + lane];
}

void StoreState(std::uint32_t* state, int lane, const std::uint32_t* abcd) {
  for (int word = 0; word < 4; ++word) state[word * Md5LaneCount + lane] = abcd[word];
}

void CompressOne(std::uint32_t* state, int lane, const unsigned char* blocks, std::size_t count) {
  std::uint32_t abcd[4];
  LoadState(state, lane, abcd);
  for (std::size_t i = 0; i < count; ++i) CompressBlock(abcd, blocks + i * Md5BlockSize);
  StoreState(state, lane, abcd);
}

void CompressTwo(std::uint32_t* state, int lane0, const unsigned char* blocks0, int lane1,
                 const unsigned char* blocks1, std::size_t count) {
  std::uint32_t abcd0[4], abcd1[4];
  LoadState(state, lane0, abcd0);
  LoadState(state, lane1, abcd1);
  for (std::size_t i = 0; i < count; ++i) {
    CompressTwoBlocks(abcd0, blocks0 + i * Md5BlockSize, abcd1, blocks1 + i * Md5BlockSize);
  }
  StoreState(state, lane0, abcd0);
  StoreState(state, lane1, abcd1);
}

}  // namespace

void Md5CompressLanesScalar(std::uint32_t* state, const unsigned char* const* blocks,
                            std::uint32_t active, std::size_t count) {
  int waiting = -1;  // an active lane not yet paired
  for (int lane = 0; lane < Md5LaneCount; ++lane) {
    if ((active >> lane & 1) == 0) continue;
    if (waiting < 0) {
      waiting = lane;
      continue;
    }
    CompressTwo(state, waiting, blocks[waiting], lane, blocks[lane], count);
    waiting = -1;
  }
  if (waiting >= 0) CompressOne(state, waiting, blocks[waiting], count);
}
