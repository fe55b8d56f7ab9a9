// Sixteen independent MD5 digests (RFC 1321) advanced together by one AVX2 or AVX-512 instruction
// stream: the per-lane state of each message and the kernel that compresses a batch of blocks of
// all lanes.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int Md5LaneCount = 16;
constexpr int Md5BlockSize = 64;

// Whether this CPU (and its operating system) can run the 16-lane kernel.
bool Md5LanesSupported();

// Compresses count blocks in each of the 16 lanes. state holds the four chaining words of every
// lane, word-major (state[word * 16 + lane]). A lane whose bit is set in active reads the blocks at
// blocks[lane], blocks[lane] + 64, ... and keeps its new state; any other lane reads the one block
// at blocks[lane] count times and keeps its old state. Only where Md5LanesSupported().
void Md5CompressLanes(std::uint32_t* state, const unsigned char* const* blocks,
                      std::uint32_t active, std::size_t count);
// The same without SIMD, on any CPU: each active lane on its own, two of them at a time. Faster
// than the 16-lane kernel while only a lane or two are active.
void Md5CompressLanesScalar(std::uint32_t* state, const unsigned char* const* blocks,
                            std::uint32_t active, std::size_t count);

// Up to 16 independent MD5 messages advanced together in SIMD lanes. The object owns every byte it
// needs, so it never allocates; use it only where Md5LanesSupported(). While lanes 8 to 15 are all
// idle, Run costs less on the AVX2 kernel, so fill the lowest free lane first.
class Md5Lanes {
 public:
  // Whether a message is in the lane: begun, its digest not yet taken.
  bool Busy(int lane) const { return Lanes[lane].Phase != LanePhase::Free; }
  // Whether the lane waits for bytes: busy, not ended, every supplied byte consumed.
  bool Hungry(int lane) const;
  // Whether the lane's message has ended and its digest is ready for TakeDigest.
  bool Done(int lane) const { return Lanes[lane].Phase == LanePhase::Done; }

  // Starts a new, empty message in a free lane.
  void Begin(int lane);
  // Gives a Hungry lane the next n bytes of its message, any number. The lane copies what it must
  // carry to the next run (less than a block) and otherwise reads the caller's bytes in place, so
  // they must stay valid and unchanged until the lane is Hungry or Done again.
  void Supply(int lane, const unsigned char* data, std::size_t n);
  // Says that the message of a busy, not ended lane ends after the bytes supplied so far; they
  // need not have been consumed yet.
  void End(int lane);
  // Advances every lane that has bytes or has ended until at least one of them becomes Hungry or
  // Done; returns at once when no lane has work. Lanes without work keep their state.
  void Run();
  // Writes the 16 digest bytes of a Done lane in the standard order; the lane becomes free.
  void TakeDigest(int lane, unsigned char* digest16);
  // Abandons the message of a busy lane, say when its file cannot be read; the lane becomes free
  // and the caller's bytes are no longer read.
  void Drop(int lane) { Lanes[lane].Phase = LanePhase::Free; }

 private:
  enum class LanePhase : std::uint8_t { Free, Open, Ended, Done };

  struct Lane {
    LanePhase Phase = LanePhase::Free;
    bool TailBuilt = false;               // the padding blocks sit in Block
    std::uint8_t Pending = 0;             // bytes in Block: a partial block, 64 for a full one
    std::uint8_t TailBlocks = 0;          // padding blocks not yet compressed
    std::uint64_t Length = 0;             // bytes of the message supplied so far
    const unsigned char* Data = nullptr;  // the caller's bytes not yet consumed
    std::size_t Left = 0;                 // at least a block, or a shorter rest behind a full Block
    unsigned char Block[2 * Md5BlockSize];  // the carry between runs, then the padding
    unsigned char Digest[16];
  };

  // The next blocks of the lane's message that lie in one piece: where, and how many (0: none).
  std::size_t NextBlocks(int lane, const unsigned char*& where);
  // Accounts for count blocks compressed from where the lane's NextBlocks pointed.
  void Consumed(int lane, std::size_t count);
  // Moves a rest shorter than a block from the caller's bytes into the carry.
  void CarryRest(int lane);
  // Writes the padding and the bit length after the carried bytes.
  void BuildTail(int lane);

  alignas(32) std::uint32_t State[4 * Md5LaneCount] = {};  // idle lanes are loaded too
  Lane Lanes[Md5LaneCount];
};
