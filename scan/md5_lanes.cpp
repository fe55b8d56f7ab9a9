// The lane scheduler: each lane's carry between runs, its padding, and the batches of whole blocks
// that the kernel compresses for all lanes at once.
#include "scan/md5_lanes.h"

#include <cpuid.h>

#include <cstring>

#include "scan/md5_lanes_kernels.h"

namespace {

// The chaining words a digest starts from.
constexpr std::uint32_t InitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// Where the 8 length bytes sit in the last padding block; a shorter carry leaves room for the
// 0x80 and the length in its own block.
constexpr std::size_t LengthAt = Md5BlockSize - 8;

// With this many lanes busy or fewer, each is compressed on its own: the 16-lane kernel costs the
// time of all its lanes however few hold data.
constexpr int MostLanesAlone = 2;

// What a lane without work compresses; its result is dropped.
alignas(64) const unsigned char DummyBlock[Md5BlockSize] = {};

// The number of padding blocks after a carry of the given length.
constexpr std::uint8_t TailBlocksAfter(std::size_t carried) {
  return carried < LengthAt ? 1 : 2;
}

}  // namespace

bool Md5LanesSupported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

bool Md5LanesAvx512Supported() {
  unsigned eax, ebx, ecx, edx;
  // XGETBV itself faults unless the operating system has turned on OSXSAVE.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0) return false;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  if ((ebx & bit_AVX512F) == 0) return false;
  // XCR0: the SSE and AVX state (bits 1 and 2), the mask registers, the upper halves of zmm0 to
  // zmm15 and all of zmm16 to zmm31 (bits 5 to 7).
  unsigned low, high;
  asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  constexpr unsigned saved = 1u << 1 | 1u << 2 | 1u << 5 | 1u << 6 | 1u << 7;
  return (low & saved) == saved;
}

// Chosen once, on the first call: the statics' initialisation is thread-safe.
void Md5CompressLanes(std::uint32_t* state, const unsigned char* const* blocks,
                      std::uint32_t active, std::size_t count) {
  static const auto kernel =
      Md5LanesAvx512Supported() ? Md5CompressLanesAvx512 : Md5CompressLanesAvx2;
  kernel(state, blocks, active, count);
}

bool Md5Lanes::Hungry(int lane) const {
  const Lane& l = Lanes[lane];
  return l.Phase == LanePhase::Open && l.Pending < Md5BlockSize && l.Left == 0;
}

void Md5Lanes::Begin(int lane) {
  Lane& l = Lanes[lane];
  l.Phase = LanePhase::Open;
  l.TailBuilt = false;
  l.Pending = 0;
  l.TailBlocks = 0;
  l.Length = 0;
  l.Data = nullptr;
  l.Left = 0;
  for (int word = 0; word < 4; ++word) State[word * Md5LaneCount + lane] = InitialState[word];
}

void Md5Lanes::Supply(int lane, const unsigned char* data, std::size_t n) {
  Lane& l = Lanes[lane];
  l.Length += n;
  if (l.Pending > 0) {
    std::size_t take = Md5BlockSize - l.Pending;
    if (take > n) take = n;
    std::memcpy(l.Block + l.Pending, data, take);
    l.Pending = static_cast<std::uint8_t>(l.Pending + take);
    data += take;
    n -= take;
  }
  l.Data = data;
  l.Left = n;
  CarryRest(lane);
}

void Md5Lanes::End(int lane) {
  Lanes[lane].Phase = LanePhase::Ended;
}

void Md5Lanes::Run() {
  for (;;) {
    const unsigned char* blocks[Md5LaneCount];
    std::uint32_t active = 0;
    int activeCount = 0;  // counted here: without -mpopcnt the builtin is a library call
    std::size_t count = 0;
    for (int lane = 0; lane < Md5LaneCount; ++lane) {
      std::size_t n = NextBlocks(lane, blocks[lane]);
      if (n == 0) {
        blocks[lane] = DummyBlock;
        continue;
      }
      active |= 1u << lane;
      ++activeCount;
      if (count == 0 || n < count) count = n;
    }
    if (active == 0) return;
    if (activeCount <= MostLanesAlone) {
      Md5CompressLanesScalar(State, blocks, active, count);
    } else {
      Md5CompressLanes(State, blocks, active, count);
    }
    bool stop = false;
    for (int lane = 0; lane < Md5LaneCount; ++lane) {
      if ((active >> lane & 1) == 0) continue;
      Consumed(lane, count);
      stop = stop || Hungry(lane) || Done(lane);
    }
    if (stop) return;
  }
}

void Md5Lanes::TakeDigest(int lane, unsigned char* digest16) {
  std::memcpy(digest16, Lanes[lane].Digest, sizeof Lanes[lane].Digest);
  Lanes[lane].Phase = LanePhase::Free;
}

// The sources, in the order of the message: a full carried block, the caller's bytes, then the
// padding once the message has ended and nothing else is left.
std::size_t Md5Lanes::NextBlocks(int lane, const unsigned char*& where) {
  Lane& l = Lanes[lane];
  if (l.Phase != LanePhase::Open && l.Phase != LanePhase::Ended) return 0;
  if (l.Pending == Md5BlockSize) {
    where = l.Block;
    return 1;
  }
  if (l.Left >= Md5BlockSize) {
    where = l.Data;
    return l.Left / Md5BlockSize;
  }
  if (l.Phase == LanePhase::Open) return 0;
  if (!l.TailBuilt) BuildTail(lane);
  where = l.Block + (TailBlocksAfter(l.Pending) - l.TailBlocks) * Md5BlockSize;
  return l.TailBlocks;
}

void Md5Lanes::Consumed(int lane, std::size_t count) {
  Lane& l = Lanes[lane];
  if (l.TailBuilt) {
    l.TailBlocks = static_cast<std::uint8_t>(l.TailBlocks - count);
    if (l.TailBlocks > 0) return;
    for (int word = 0; word < 4; ++word) {
      std::uint32_t value = State[word * Md5LaneCount + lane];
      for (int i = 0; i < 4; ++i)
        l.Digest[word * 4 + i] = static_cast<unsigned char>(value >> 8 * i);
    }
    l.Phase = LanePhase::Done;
    return;
  }
  if (l.Pending == Md5BlockSize) {
    l.Pending = 0;
  } else {
    l.Data += count * Md5BlockSize;
    l.Left -= count * Md5BlockSize;
  }
  CarryRest(lane);
}

void Md5Lanes::CarryRest(int lane) {
  Lane& l = Lanes[lane];
  if (l.Pending == Md5BlockSize || l.Left == 0 || l.Left >= Md5BlockSize) return;
  std::memcpy(l.Block + l.Pending, l.Data, l.Left);
  l.Pending = static_cast<std::uint8_t>(l.Pending + l.Left);
  l.Data += l.Left;
  l.Left = 0;
}

void Md5Lanes::BuildTail(int lane) {
  Lane& l = Lanes[lane];
  l.TailBlocks = TailBlocksAfter(l.Pending);
  std::size_t end = l.TailBlocks * Md5BlockSize;
  l.Block[l.Pending] = 0x80;
  std::memset(l.Block + l.Pending + 1, 0, end - 8 - l.Pending - 1);
  std::uint64_t bits = l.Length * 8;
  for (int i = 0; i < 8; ++i) l.Block[end - 8 + i] = static_cast<unsigned char>(bits >> 8 * i);
  l.TailBuilt = true;
}
