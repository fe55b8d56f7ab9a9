#include "companion/same_bytes.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Large enough that the file layer hands each run straight to the host's reads.
constexpr std::uint32_t RunSize = 256 * 1024;

// Compares the files run by run, from where they stand, until one ends.
int CompareRuns(ByteFile& a, ByteFile& b, bool& same) {
  static std::vector<unsigned char> runA(RunSize);
  static std::vector<unsigned char> runB(RunSize);
  for (;;) {
    std::uint32_t countA = 0;
    std::uint32_t countB = 0;
    int code = ReadBlock(a, runA.data(), RunSize, countA);
    if (code == 0) code = ReadBlock(b, runB.data(), RunSize, countB);
    if (code != 0) return code;
    same = countA == countB && std::memcmp(runA.data(), runB.data(), countA) == 0;
    if (!same || countA < RunSize) return 0;
  }
}

}  // namespace

int SameBytes(ByteFile& a, ByteFile& b, bool& same) {
  same = false;
  int code = RewindFile(a);
  if (code == 0) code = RewindFile(b);
  return code != 0 ? code : CompareRuns(a, b, same);
}
