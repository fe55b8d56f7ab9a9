// The 16-lane MD5 against the platform's single-stream digest: each kernel on its own, whichever
// the CPU would choose, then the lanes over the chosen one at every padding edge, long messages,
// odd runs that exercise the carry, and lanes that join, leave or wait while others run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scan/md5_lanes.h"
#include "scan/md5_lanes_kernels.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Pseudo-random bytes of a fixed seed, so a failure repeats.
Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(n);
  for (auto& byte : bytes) byte = static_cast<unsigned char>(generator());
  return bytes;
}

std::string Hex(const unsigned char* digest) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 16; ++i) {
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

// The digest of the platform's single stream, the reference.
std::string ReferenceDigest(const Bytes& message) {
  Md5Stream* stream = NewMd5Stream();
  IoCheck(Md5Start(*stream));
  IoCheck(Md5Add(*stream, message.data(), message.size()));
  unsigned char digest[16];
  IoCheck(Md5Finish(*stream, digest));
  FreeMd5Stream(stream);
  return Hex(digest);
}

// How a worker feeds the lanes in a test.
struct Feeding {
  std::vector<std::size_t> runs;  // the run sizes, taken in turn across all supplies
  bool endWithLastRun = false;    // End right after the last Supply, before it is consumed
  int waitingLane = -1;           // a lane that is left hungry for some Runs before it is fed
};

// Digests the messages through one Md5Lanes the way a worker loop does: a free lane takes the
// next message, a hungry one its next run (or its end), a done one gives its digest.
std::vector<std::string> LaneDigests(const std::vector<Bytes>& messages, const Feeding& feeding) {
  Md5Lanes lanes;
  std::vector<std::string> digests(messages.size());
  std::size_t next = 0, run = 0, finished = 0;
  std::size_t message[Md5LaneCount] = {}, offset[Md5LaneCount] = {};
  int rounds = 0;
  while (finished < messages.size()) {
    if (++rounds > 10'000'000) {
      ADD_FAILURE() << "the lanes stopped making progress";
      break;
    }
    for (int lane = 0; lane < Md5LaneCount; ++lane) {
      if (lanes.Done(lane)) {
        unsigned char digest[16];
        lanes.TakeDigest(lane, digest);
        digests[message[lane]] = Hex(digest);
        ++finished;
      }
      if (!lanes.Busy(lane) && next < messages.size()) {
        lanes.Begin(lane);
        message[lane] = next++;
        offset[lane] = 0;
      }
      if (!lanes.Busy(lane) || !lanes.Hungry(lane)) continue;
      if (lane == feeding.waitingLane && rounds % 7 != 0) continue;
      const Bytes& bytes = messages[message[lane]];
      if (offset[lane] == bytes.size()) {
        lanes.End(lane);
        continue;
      }
      std::size_t n = feeding.runs[run++ % feeding.runs.size()];
      if (n > bytes.size() - offset[lane]) n = bytes.size() - offset[lane];
      lanes.Supply(lane, bytes.data() + offset[lane], n);
      offset[lane] += n;
      if (feeding.endWithLastRun && offset[lane] == bytes.size()) lanes.End(lane);
    }
    lanes.Run();
  }
  return digests;
}

// Compares every message's lane digest with the reference.
void ExpectReferenceDigests(const std::vector<Bytes>& messages, const Feeding& feeding) {
  std::vector<std::string> digests = LaneDigests(messages, feeding);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(digests[i], ReferenceDigest(messages[i]))
        << "message " << i << " of " << messages[i].size() << " bytes";
  }
}

// A kernel as the tests reach it, past the choice that Md5CompressLanes makes once.
struct Kernel {
  const char* name;
  void (*compress)(std::uint32_t*, const unsigned char* const*, std::uint32_t, std::size_t);
  bool (*supported)();
  const char* lacking;  // why a CPU cannot run it
};

const Kernel Kernels[] = {
    {"Scalar", Md5CompressLanesScalar, [] { return true; }, ""},
    {"Avx2", Md5CompressLanesAvx2, Md5LanesSupported, "this CPU lacks AVX2"},
    {"Avx512", Md5CompressLanesAvx512,
     [] { return Md5LanesSupported() && Md5LanesAvx512Supported(); },
     "this CPU lacks AVX-512 F, or its operating system does not save its registers"},
};

void PrintTo(const Kernel& kernel, std::ostream* out) {
  *out << kernel.name;
}

class Md5KernelTest : public ::testing::TestWithParam<Kernel> {
 protected:
  void SetUp() override {
    if (!GetParam().supported()) GTEST_SKIP() << GetParam().lacking;
  }
};

// Which lanes are active, and how many blocks each compresses.
struct Batch {
  std::uint32_t active;
  std::size_t count;
};

// Every lane a message of its own that pads to exactly count blocks, each of another length; an
// inactive lane starts from a state of random words and reads one random block over and over.
// Each active lane must end at the reference digest, each inactive one where it started.
TEST_P(Md5KernelTest, ActiveLanesDigestAndOthersKeepTheirState) {
  const Batch batches[] = {
      {0xffff, 1}, {0xffff, 5},  // every lane
      {0x00ff, 3}, {0x0001, 1},  // the lower set alone
      {0xff00, 2}, {0x8000, 1},  // the upper set alone
      {0x8001, 4}, {0x5a5a, 1}, {0x0000, 2},
  };
  constexpr std::uint32_t initial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (const Batch& batch : batches) {
    std::ostringstream trace;
    trace << "active 0x" << std::hex << batch.active << ", " << std::dec << batch.count
          << " blocks";
    SCOPED_TRACE(trace.str());
    std::vector<Bytes> messages(Md5LaneCount), padded(Md5LaneCount);
    const unsigned char* blocks[Md5LaneCount];
    std::uint32_t state[4 * Md5LaneCount];
    Bytes idleState = RandomBytes(sizeof state, 11);
    std::memcpy(state, idleState.data(), sizeof state);
    for (int lane = 0; lane < Md5LaneCount; ++lane) {
      auto seed = static_cast<std::uint32_t>(100 * lane + batch.count);
      if ((batch.active >> lane & 1) == 0) {
        padded[lane] = RandomBytes(Md5BlockSize, seed);
      } else {
        // Ending 9 to 64 bytes before the end of the last block leaves room for the 0x80 and the
        // 8 bytes of the length, and less than a block more.
        std::size_t n = Md5BlockSize * batch.count - 9 - (7 * lane) % 56;
        messages[lane] = RandomBytes(n, seed);
        padded[lane] = messages[lane];
        padded[lane].push_back(0x80);
        padded[lane].resize(Md5BlockSize * batch.count - 8);
        for (int i = 0; i < 8; ++i)
          padded[lane].push_back(static_cast<unsigned char>(8 * n >> 8 * i));
        for (int word = 0; word < 4; ++word) state[word * Md5LaneCount + lane] = initial[word];
      }
      blocks[lane] = padded[lane].data();
    }
    GetParam().compress(state, blocks, batch.active, batch.count);
    for (int lane = 0; lane < Md5LaneCount; ++lane) {
      if ((batch.active >> lane & 1) == 0) {
        for (int word = 0; word < 4; ++word) {
          std::uint32_t before;
          std::memcpy(&before, idleState.data() + 4 * (word * Md5LaneCount + lane), 4);
          EXPECT_EQ(state[word * Md5LaneCount + lane], before)
              << "inactive lane " << lane << ", word " << word;
        }
        continue;
      }
      unsigned char digest[16];
      for (int i = 0; i < 16; ++i)
        digest[i] = static_cast<unsigned char>(state[i / 4 * Md5LaneCount + lane] >> 8 * (i % 4));
      EXPECT_EQ(Hex(digest), ReferenceDigest(messages[lane])) << "lane " << lane;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Md5KernelTest, ::testing::ValuesIn(Kernels),
                         [](const ::testing::TestParamInfo<Kernel>& info) {
                           return std::string(info.param.name);
                         });

class Md5LanesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Md5LanesSupported()) GTEST_SKIP() << "this CPU lacks AVX2, which the lanes need";
  }
};

// The feedings every short-message case runs under.
const std::vector<Feeding> Feedings = {
    {{1 << 20}, false, -1},             // each message in one run
    {{1}, false, -1},                   // byte by byte
    {{63, 64, 65}, false, -1},          // around one block
    {{1, 63, 64, 65, 4097}, true, -1},  // odd runs, each message ended with its last run
    {{7, 130}, false, 3},               // one lane waits while the others run
};

TEST_F(Md5LanesTest, KnownDigests) {
  std::vector<Bytes> messages;
  for (std::string text : {"", "a", "abc", "message digest"})
    messages.emplace_back(text.begin(), text.end());
  std::vector<std::string> digests = LaneDigests(messages, Feedings[0]);
  EXPECT_EQ(digests[0], "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(digests[1], "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(digests[2], "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(digests[3], "f96b697d7cb7938d525a2f31aaf161d0");
}

// Every length from 0 to 130 bytes covers each padding edge (55, 56, 63, 64, 119, 120, 127, 128);
// the 131 messages pass through the 16 lanes with different lengths side by side, so lanes keep
// joining and leaving.
TEST_F(Md5LanesTest, EveryLengthUpTo130) {
  std::vector<Bytes> messages;
  for (std::size_t n = 0; n <= 130; ++n) messages.push_back(RandomBytes(n, 1000 + n));
  for (std::size_t i = 0; i < Feedings.size(); ++i) {
    SCOPED_TRACE("feeding " + std::to_string(i));
    ExpectReferenceDigests(messages, Feedings[i]);
  }
}

// The same lengths again with all 16 lanes started together, each on a different length, in
// descending order so the longest lanes are still halfway when the shortest leave.
TEST_F(Md5LanesTest, SixteenLengthsAtOnce) {
  for (std::size_t first = 0; first + Md5LaneCount <= 131; first += Md5LaneCount) {
    std::vector<Bytes> messages;
    for (int lane = 0; lane < Md5LaneCount; ++lane) {
      std::size_t n = first + Md5LaneCount - 1 - lane;
      messages.push_back(RandomBytes(n, 2000 + static_cast<std::uint32_t>(n)));
    }
    SCOPED_TRACE("lengths from " + std::to_string(first));
    ExpectReferenceDigests(messages, Feedings[3]);
  }
}

// Long messages of random lengths up to 6 MiB, with short ones between them that come and go
// while the long ones are halfway, in worker-sized runs and in odd ones.
TEST_F(Md5LanesTest, LongMessagesWithShortOnesBetween) {
  std::mt19937 generator(77);
  std::vector<Bytes> messages;
  for (int i = 0; i < 40; ++i) {
    std::size_t n = i % 3 == 0 ? generator() % (6u << 20) : generator() % 5000;
    if (i == 3) n = 1 << 20;  // a whole number of runs
    messages.push_back(RandomBytes(n, 3000 + i));
  }
  ExpectReferenceDigests(messages, {{65536}, false, -1});
  ExpectReferenceDigests(messages, {{65536, 4097, 1, 65535, 64}, true, 5});
}

// A Run with no lane that has work returns at once, also with every lane hungry.
TEST_F(Md5LanesTest, RunWithoutWorkReturns) {
  Md5Lanes lanes;
  lanes.Run();
  for (int lane = 0; lane < Md5LaneCount; ++lane) lanes.Begin(lane);
  lanes.Run();
  for (int lane = 0; lane < Md5LaneCount; ++lane) EXPECT_TRUE(lanes.Hungry(lane));
  lanes.End(5);
  lanes.Run();
  EXPECT_TRUE(lanes.Done(5));
  unsigned char digest[16];
  lanes.TakeDigest(5, digest);
  EXPECT_EQ(Hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_FALSE(lanes.Busy(5));
}

// A dropped lane stops at once and leaves the other lanes' digests alone; it takes a new message.
TEST_F(Md5LanesTest, DroppedLaneLeavesTheOthersAlone) {
  Bytes first = RandomBytes(100000, 3), second = RandomBytes(3000, 4),
        dropped = RandomBytes(9999, 5);
  Md5Lanes lanes;
  lanes.Begin(0);
  lanes.Begin(9);
  lanes.Supply(0, first.data(), first.size());
  lanes.Supply(9, dropped.data(), dropped.size());
  lanes.Run();
  lanes.Drop(9);
  EXPECT_FALSE(lanes.Busy(9));
  lanes.Begin(9);
  lanes.Supply(9, second.data(), second.size());
  lanes.End(9);
  unsigned char digest[16];
  std::string digests[2];
  for (int rounds = 0; rounds < 100 && (digests[0].empty() || digests[1].empty()); ++rounds) {
    if (lanes.Hungry(0)) lanes.End(0);
    lanes.Run();
    for (int i = 0; i < 2; ++i) {
      int lane = i == 0 ? 0 : 9;
      if (!lanes.Done(lane)) continue;
      lanes.TakeDigest(lane, digest);
      digests[i] = Hex(digest);
    }
  }
  EXPECT_EQ(digests[0], ReferenceDigest(first));
  EXPECT_EQ(digests[1], ReferenceDigest(second));
}

// Run gives control back as soon as one lane needs bytes, so that the worker can refill it while
// the other lanes are still far from their ends.
TEST_F(Md5LanesTest, RunStopsAtTheFirstHungryLane) {
  Bytes shortRun = RandomBytes(2 * Md5BlockSize, 1), longRun = RandomBytes(65536, 2);
  Md5Lanes lanes;
  lanes.Begin(0);
  lanes.Begin(1);
  lanes.Supply(0, shortRun.data(), shortRun.size());
  lanes.Supply(1, longRun.data(), longRun.size());
  lanes.Run();
  EXPECT_TRUE(lanes.Hungry(0));
  EXPECT_FALSE(lanes.Hungry(1));
  lanes.Run();
  EXPECT_TRUE(lanes.Hungry(1));
}

}  // namespace
