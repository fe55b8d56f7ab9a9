// The 16-lane MD5 compression with AVX-512, all lanes in one zmm register per state word: one
// rotation instruction where AVX2 needs three, one ternary-logic instruction per round function,
// and a masked store to keep idle lanes. Only the functions here are built for AVX-512; they run
// only where Md5LanesAvx512Supported().
//
// Zen 4 executes a 512-bit instruction as two 256-bit halves, yet one zmm chain of 16 lanes beat
// two interleaved ymm chains of 8 (about 5.7 against 5.1 GiB/s), and with 8 lanes busy a single
// ymm chain was no faster than the zmm one, so there is one path.

// GCC 12's AVX-512 headers build some intrinsics on a deliberately undefined register, which its
// own -Wmaybe-uninitialized then reports wherever they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cstddef>
#include <cstdint>
#include <utility>

#include "scan/md5_lanes.h"
#include "scan/md5_lanes_kernels.h"

#define MD5_AVX512 __attribute__((target("avx2,avx512f"), always_inline)) inline

namespace {

using namespace md5_steps;

using Vec = __m512i;

// The truth tables of the round functions for _mm512_ternarylogic_epi32(b, c, d, ...): each
// operand stands for the pattern of bits its position selects. With I in one instruction, the last
// round needs no negated form.
constexpr int B = 0xf0, C = 0xcc, D = 0xaa;
constexpr int RoundFunction[4] = {
    ((B & C) | (~B & D)) & 0xff,     // F
    ((B & D) | (C & ~D)) & 0xff,     // G
    B ^ C ^ D,                       // H
    (C ^ (B | (~D & 0xff))) & 0xff,  // I
};

// One MD5 step on the 16 lanes; b is the newest word, so the sum that does not depend on it comes
// first. sines is Sines, read through memory so that each constant is one broadcast operand of
// the addition rather than an immediate moved into a register and broadcast there.
template <int Step>
MD5_AVX512 void MixStep(Vec& a, Vec b, Vec c, Vec d, const Vec* words, const std::uint32_t* sines) {
  Vec t = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(sines[Step])), words[WordOf(Step)]);
  t = _mm512_add_epi32(t, a);
  // Left alone, the compiler would add the round function to a first, then the rest, and lengthen
  // the chain from b by one addition (about a sixth of the speed).
  asm("" : "+v"(t));
  // Named constants: unoptimised builds take the immediates only as constant expressions.
  constexpr int function = RoundFunction[Step / 16];
  constexpr int rotation = RotationOf(Step);
  t = _mm512_add_epi32(t, _mm512_ternarylogic_epi32(b, c, d, function));
  a = _mm512_add_epi32(b, _mm512_rol_epi32(t, rotation));
}

// The 64 steps of one block; the roles of the four state words turn by one each step.
template <std::size_t... Steps>
MD5_AVX512 void MixBlock(Vec* abcd, const Vec* words, std::index_sequence<Steps...>) {
  const std::uint32_t* sines = Sines;
  // Hides that the table is constant, which the compiler would otherwise fold into immediates.
  asm("" : "+r"(sines));
  (MixStep<static_cast<int>(Steps)>(abcd[(4 - Steps % 4) % 4], abcd[(5 - Steps % 4) % 4],
                                    abcd[(6 - Steps % 4) % 4], abcd[(7 - Steps % 4) % 4], words,
                                    sines),
   ...);
}

// Sixteen bytes of lanes j, j + 4, j + 8 and j + 12, one in each 128-bit part.
MD5_AVX512 Vec Rows(const unsigned char* const* at, int j, int offset) {
  auto row = [&](int lane) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at[lane] + offset));
  };
  Vec rows = _mm512_castsi128_si512(row(j));
  rows = _mm512_inserti32x4(rows, row(j + 4), 1);
  rows = _mm512_inserti32x4(rows, row(j + 8), 2);
  return _mm512_inserti32x4(rows, row(j + 12), 3);
}

// Transposes the blocks of the 16 lanes: words[w] holds word w of each lane. A 4 x 4 transpose
// within each 128-bit part, the cheap shuffles, leaves the four lanes of each part in order.
MD5_AVX512 void LoadWords(const unsigned char* const* at, Vec* words) {
  for (int quarter = 0; quarter < 4; ++quarter) {
    int offset = 16 * quarter;
    Vec r0 = Rows(at, 0, offset), r1 = Rows(at, 1, offset);
    Vec r2 = Rows(at, 2, offset), r3 = Rows(at, 3, offset);
    Vec t0 = _mm512_unpacklo_epi32(r0, r1), t1 = _mm512_unpackhi_epi32(r0, r1);
    Vec t2 = _mm512_unpacklo_epi32(r2, r3), t3 = _mm512_unpackhi_epi32(r2, r3);
    words[4 * quarter + 0] = _mm512_unpacklo_epi64(t0, t2);
    words[4 * quarter + 1] = _mm512_unpackhi_epi64(t0, t2);
    words[4 * quarter + 2] = _mm512_unpacklo_epi64(t1, t3);
    words[4 * quarter + 3] = _mm512_unpackhi_epi64(t1, t3);
  }
}

}  // namespace

__attribute__((target("avx2,avx512f"))) void Md5CompressLanesAvx512(
    std::uint32_t* state, const unsigned char* const* blocks, std::uint32_t active,
    std::size_t count) {
  const unsigned char* at[Md5LaneCount];
  std::size_t stride[Md5LaneCount];
  for (int lane = 0; lane < Md5LaneCount; ++lane) {
    at[lane] = blocks[lane];
    stride[lane] = (active >> lane & 1) != 0 ? Md5BlockSize : 0;
  }
  Vec abcd[4];
  for (int word = 0; word < 4; ++word) abcd[word] = _mm512_loadu_si512(state + word * Md5LaneCount);
  alignas(64) Vec words[16];
  for (std::size_t block = 0; block < count; ++block) {
    LoadWords(at, words);
    Vec start[4] = {abcd[0], abcd[1], abcd[2], abcd[3]};
    MixBlock(abcd, words, std::make_index_sequence<64>());
    for (int word = 0; word < 4; ++word) abcd[word] = _mm512_add_epi32(abcd[word], start[word]);
    for (int lane = 0; lane < Md5LaneCount; ++lane) at[lane] += stride[lane];
  }
  // A lane without work compressed a dummy block; the mask leaves its old state in memory.
  for (int word = 0; word < 4; ++word) {
    _mm512_mask_storeu_epi32(state + word * Md5LaneCount, static_cast<__mmask16>(active),
                             abcd[word]);
  }
}
