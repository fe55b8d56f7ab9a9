// The 16-lane MD5 compression: two sets of eight lanes in AVX2 registers, their steps interleaved
// so that one set's dependency chain runs while the other's waits. Only the functions here are
// built for AVX2; the rest of the program runs on any x86-64 CPU.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "scan/md5_lanes.h"
#include "scan/md5_lanes_kernels.h"

namespace {

using namespace md5_steps;

using Vec = __m256i;

constexpr int SetLanes = 8;  // 32-bit lanes in one AVX2 register

// The constant that a step adds. The last round subtracts the complement of its function (see
// MixStep), and since ~x == -x - 1 its constant is one less.
constexpr std::uint32_t AddendOf(int step) {
  return step < 48 ? Sines[step] : Sines[step] - 1;
}

// Rotates every lane left by Bits; by 16 one byte shuffle does it.
template <int Bits>
__attribute__((target("avx2"), always_inline)) inline Vec RotateLeft(Vec x) {
  if constexpr (Bits == 16) {
    return _mm256_shuffle_epi8(
        x, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7,
                            4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
  }
  return _mm256_or_si256(_mm256_slli_epi32(x, Bits), _mm256_srli_epi32(x, 32 - Bits));
}

// One MD5 step on eight lanes; b is the newest word, so each function keeps it late in its chain.
template <int Step>
__attribute__((target("avx2"), always_inline)) inline void MixStep(Vec& a, Vec b, Vec c, Vec d,
                                                                   const Vec* words) {
  constexpr int round = Step / 16;
  Vec t = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(AddendOf(Step))),
                           _mm256_load_si256(words + WordOf(Step)));
  t = _mm256_add_epi32(t, a);
  // The sum so far does not depend on b; left alone, the compiler would add it after the round
  // function and lengthen the chain from b by one addition (about a tenth of the speed).
  asm("" : "+x"(t));
  if constexpr (round == 0) {
    // F = (b & c) | (~b & d)
    t = _mm256_add_epi32(t, _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d))));
  } else if constexpr (round == 1) {
    // G = (b & d) | (c & ~d); the two terms share no bit, so they may be added one by one.
    t = _mm256_add_epi32(t, _mm256_andnot_si256(d, c));
    t = _mm256_add_epi32(t, _mm256_and_si256(d, b));
  } else if constexpr (round == 2) {
    // H = b ^ c ^ d
    t = _mm256_add_epi32(t, _mm256_xor_si256(b, _mm256_xor_si256(c, d)));
  } else {
    // I = c ^ (b | ~d) = ~(c ^ (~b & d)), added as its negation minus one.
    t = _mm256_sub_epi32(t, _mm256_xor_si256(c, _mm256_andnot_si256(b, d)));
  }
  a = _mm256_add_epi32(b, RotateLeft<RotationOf(Step)>(t));
}

// One step on each set of lanes; the roles of the four state words turn by one each step.
template <int Sets, int Step>
__attribute__((target("avx2"), always_inline)) inline void MixSets(Vec (*sets)[4],
                                                                   const Vec (*words)[16]) {
  constexpr int a = (4 - Step % 4) % 4;
  constexpr int b = (a + 1) % 4, c = (a + 2) % 4, d = (a + 3) % 4;
  MixStep<Step>(sets[0][a], sets[0][b], sets[0][c], sets[0][d], words[0]);
  if constexpr (Sets == 2) MixStep<Step>(sets[1][a], sets[1][b], sets[1][c], sets[1][d], words[1]);
}

// The 64 steps of one block on each set.
template <int Sets, std::size_t... Steps>
__attribute__((target("avx2"), always_inline)) inline void MixBlock(Vec (*sets)[4],
                                                                    const Vec (*words)[16],
                                                                    std::index_sequence<Steps...>) {
  (MixSets<Sets, static_cast<int>(Steps)>(sets, words), ...);
}

// Two 16-byte rows in one register: low from one lane, high from the lane four further on.
__attribute__((target("avx2"), always_inline)) inline Vec TwoRows(const unsigned char* low,
                                                                  const unsigned char* high) {
  Vec row = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low)));
  return _mm256_inserti128_si256(row, _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// Transposes the blocks of eight lanes into sixteen registers: words[w] holds word w of each
// lane. Each 4 x 4 transpose stays within 128-bit halves, the cheap shuffles.
__attribute__((target("avx2"), always_inline)) inline void LoadWords(
    const unsigned char* const* blocks, Vec* words) {
  for (int quarter = 0; quarter < 4; ++quarter) {
    int at = 16 * quarter;
    Vec r0 = TwoRows(blocks[0] + at, blocks[4] + at);
    Vec r1 = TwoRows(blocks[1] + at, blocks[5] + at);
    Vec r2 = TwoRows(blocks[2] + at, blocks[6] + at);
    Vec r3 = TwoRows(blocks[3] + at, blocks[7] + at);
    Vec t0 = _mm256_unpacklo_epi32(r0, r1);
    Vec t1 = _mm256_unpackhi_epi32(r0, r1);
    Vec t2 = _mm256_unpacklo_epi32(r2, r3);
    Vec t3 = _mm256_unpackhi_epi32(r2, r3);
    _mm256_store_si256(words + 4 * quarter + 0, _mm256_unpacklo_epi64(t0, t2));
    _mm256_store_si256(words + 4 * quarter + 1, _mm256_unpackhi_epi64(t0, t2));
    _mm256_store_si256(words + 4 * quarter + 2, _mm256_unpacklo_epi64(t1, t3));
    _mm256_store_si256(words + 4 * quarter + 3, _mm256_unpackhi_epi64(t1, t3));
  }
}

// All ones in the lanes of one set whose bit is set in active.
__attribute__((target("avx2"), always_inline)) inline Vec ActiveMask(std::uint32_t active) {
  const Vec bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(active)), bits),
                            bits);
}

// Compresses count blocks in the first Sets sets of eight lanes; see Md5CompressLanes.
template <int Sets>
__attribute__((target("avx2"), always_inline)) inline void CompressSets(
    std::uint32_t* state, const unsigned char* const* blocks, std::uint32_t active,
    std::size_t count) {
  constexpr int lanes = Sets * SetLanes;
  const unsigned char* at[lanes];
  std::size_t stride[lanes];
  for (int lane = 0; lane < lanes; ++lane) {
    at[lane] = blocks[lane];
    stride[lane] = (active >> lane & 1) != 0 ? Md5BlockSize : 0;
  }
  Vec sets[Sets][4];
  for (int set = 0; set < Sets; ++set) {
    for (int word = 0; word < 4; ++word) {
      sets[set][word] = _mm256_loadu_si256(
          reinterpret_cast<const Vec*>(state + word * Md5LaneCount + set * SetLanes));
    }
  }
  alignas(32) Vec words[Sets][16];
  for (std::size_t block = 0; block < count; ++block) {
    Vec start[Sets][4];
    for (int set = 0; set < Sets; ++set) {
      LoadWords(at + set * SetLanes, words[set]);
      for (int word = 0; word < 4; ++word) start[set][word] = sets[set][word];
    }
    MixBlock<Sets>(sets, words, std::make_index_sequence<64>());
    for (int set = 0; set < Sets; ++set) {
      for (int word = 0; word < 4; ++word) {
        sets[set][word] = _mm256_add_epi32(sets[set][word], start[set][word]);
      }
    }
    for (int lane = 0; lane < lanes; ++lane) at[lane] += stride[lane];
  }
  // A lane without work compressed a dummy block; its old state is kept.
  for (int set = 0; set < Sets; ++set) {
    const Vec mask = ActiveMask(active >> set * SetLanes);
    for (int word = 0; word < 4; ++word) {
      auto* kept = reinterpret_cast<Vec*>(state + word * Md5LaneCount + set * SetLanes);
      _mm256_storeu_si256(kept,
                          _mm256_blendv_epi8(_mm256_loadu_si256(kept), sets[set][word], mask));
    }
  }
}

}  // namespace

// With the upper eight lanes idle, the first set runs alone: its chain of steps leaves the core
// room, so it takes less time than the pair, though more than half.
__attribute__((target("avx2"))) void Md5CompressLanesAvx2(std::uint32_t* state,
                                                          const unsigned char* const* blocks,
                                                          std::uint32_t active, std::size_t count) {
  if (active >> SetLanes == 0) {
    CompressSets<1>(state, blocks, active, count);
  } else {
    CompressSets<2>(state, blocks, active, count);
  }
}
