// What the read-ahead's tests of both hosts share: the tree they walk, waiting on the threads
// ahead, bytes that differ from file to file, and the look for large files run to its end on a
// thread of the test's own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "scan/digest_engine.h"
#include "scan/large_files.h"
#include "tests/support/temp_tree.h"

// Polls until done holds, for at most ten seconds; the limit only keeps a broken run from hanging.
inline bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 10000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A digest of 16 bytes in lower-case hex.
inline std::string Hex(const unsigned char* digest) {
  std::string hex;
  for (int i = 0; i < 16; ++i) {
    hex += "0123456789abcdef"[digest[i] >> 4];
    hex += "0123456789abcdef"[digest[i] & 15];
  }
  return hex;
}

// The MD5 digest of bytes in hex, as the walk would make it of a file that holds them; empty when
// the host's digest fails.
inline std::string Md5Hex(const std::string& bytes) {
  Md5Stream* md5 = NewMd5Stream();
  unsigned char digest[16];
  bool made = Md5Start(*md5) == 0 && Md5Add(*md5, bytes.data(), bytes.size()) == 0 &&
              Md5Finish(*md5, digest) == 0;
  FreeMd5Stream(md5);
  return made ? Hex(digest) : std::string();
}

// Bytes that differ from file to file, n of them.
inline std::string Noise(std::size_t n, unsigned seed) {
  std::string bytes(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

// Digests what the look below the tops finds, on a thread of the test's own as a worker of the
// pool would, until nothing is left to look through; gives how many files were digested.
inline int AwaitAhead() {
  DigestEngine* engine = NewDigestEngine(false);
  int digested = 0;
  std::thread([&] { digested = AwaitLargeFiles(*engine); }).join();
  FreeDigestEngine(engine);
  return digested;
}

// The walk opens the search of topDos with the pattern (the top of a mask); once the files of
// minSize to maxSize bytes below it are digested ahead, between runs, and the result is how many
// were digested and what made says the walk's open finds made of each of rels.
inline std::string DigestedBelowTop(const std::string& topDos, const std::string& pattern,
                                    std::int64_t minSize, std::int64_t maxSize,
                                    const std::vector<std::string>& rels,
                                    const std::function<std::string(const std::string&)>& made,
                                    const std::function<void()>& between) {
  StartLargeFiles(2, minSize, maxSize, nullptr);
  SearchEntry entry;
  SearchFirst(topDos + "\\" + pattern, 0x35, entry);
  std::string out = "digested " + std::to_string(AwaitAhead()) + "\n";
  if (between) between();
  for (const std::string& rel : rels) out += rel + " " + made(rel) + "\n";
  SearchClose(entry);
  return out;
}

// A tree several levels deep below top, with what the host's view shows and leaves out (mix) at
// several of them, and a directory of 300 long names.
inline void MakeDeepTree(TempTree& tree, const std::function<void(const std::string&)>& mix) {
  mix("top");
  tree.File("top/sub/inner.txt", "i");
  tree.File("top/sub/deeper/deepest/leaf.dat", "leaf");
  mix("top/sub/deeper");
  mix("top/Sub2");
  for (int i = 0; i < 300; ++i) {
    tree.File("top/many/" + std::string(40, 'n') + std::to_string(i) + (i % 3 == 0 ? ".txt" : ""),
              std::string(static_cast<std::size_t>(i), 'm'));
  }
  tree.File("top/many/sub/last.txt", "last");
}

// Every mask and attribute set a walk may use, as the cases a read-ahead must deliver alike.
struct MaskCase {
  const char* Pattern;
  std::uint8_t Attrs;
};
inline constexpr MaskCase EveryMaskCase[] = {
    {"*.*", 0x35}, {"*.*", 0x37}, {"*.TXT", 0x35}, {"s*", 0x35}, {"*.*", 0x21}};

// Runs body with that many read-ahead threads (none: 0), which body may join with the large files
// ahead; every thread ahead is ended once it returns. What body gives is the output.
inline std::string WithThreadsAhead(int threads, const std::function<std::string()>& body) {
  SetSearchAhead(threads);
  std::string out = body();
  EndLargeFiles();
  EndThreadsAhead();
  return out;
}
