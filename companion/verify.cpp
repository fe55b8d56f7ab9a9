#include "companion/verify.h"

#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/platform.h"

namespace {

// Large enough that the file layer hands each run straight to the host's reads.
constexpr std::uint32_t RunSize = 256 * 1024;

// Adds the whole content of an open file to the digest.
int DigestContent(ByteFile& file, Md5Stream& md5) {
  static std::vector<unsigned char> run(RunSize);
  for (;;) {
    std::uint32_t count = 0;
    int code = ReadBlock(file, run.data(), RunSize, count);
    if (code != 0) return code;
    code = Md5Add(md5, run.data(), count);
    if (code != 0 || count < RunSize) return code;
  }
}

}  // namespace

int DigestOpenFile(ByteFile& file, Digest& digest) {
  static Md5Stream* md5 = NewMd5Stream();
  int code = Md5Start(*md5);
  if (code == 0) code = DigestContent(file, *md5);
  if (code == 0) code = Md5Finish(*md5, digest.data());
  // Memory that runs out is no file that cannot be read.
  if (code == ErrOutOfMemory) OutOfMemoryStop();
  return code;
}

// Counting by hash keeps a group of many thousand files linear.
std::size_t GroupDigestIndex(const std::vector<Digest>& digests) {
  std::unordered_map<std::string, int> counts;
  auto key = [](const Digest& d) { return std::string(d.begin(), d.end()); };
  for (const Digest& d : digests) ++counts[key(d)];
  std::size_t best = 0;
  int bestCount = 0;
  for (std::size_t i = 0; i < digests.size(); ++i) {
    int count = counts[key(digests[i])];
    if (count > bestCount) {
      best = i;
      bestCount = count;
    }
  }
  return best;
}
