// The digest of a file's content, the entry it becomes, and the size filter.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "platform/posix/syscalls.h"
#include "report/file_entry.h"
#include "scan/pipeline.h"
#include "scan/scan.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;

namespace {

std::string Hex(const unsigned char* digest) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < DigestSize; ++i) {
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

class DigestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FileList = NewListOf<FileEntry>();
    UnopenedFiles = 0;
  }
  void TearDown() override {
    for (ListNode* node = FileList->First; node != nullptr; node = node->Next) {
      FreeFileEntry(ListOf<FileEntry>::ItemOf(node));
    }
    Done(FileList);
    FileList = nullptr;
  }

  // Writes content to a file and gives its name in the view.
  std::string Write(const std::string& name, const std::string& content) {
    tree.File(name, content);
    return tree.Dos(name);
  }

  // The digest of the entry that AddFile makes for a file of this content.
  std::string DigestOf(const std::string& content) {
    AddFile(Write("content", content));
    FinishDigests();
    EXPECT_EQ(UnopenedFiles, 0);
    if (FileList->Last == nullptr) return "";
    return Hex(EntryDigest(FileList->LastItem()));
  }

  TempTree tree;
};

TEST_F(DigestTest, TheTestSuiteOfMd5) {
  const std::pair<std::string, std::string> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [content, md5] : suite) EXPECT_EQ(DigestOf(content), md5) << content;
}

std::size_t ReadCap = 0;
ssize_t CappedRead(int fd, void* buffer, std::size_t n) {
  return HostCalls.Read(fd, buffer, n < ReadCap ? n : ReadCap);
}

// Around the runs of one stream (32 KiB) and of a lane (64 KiB), and across several of them; the
// files are queued together, so that the lanes digest them side by side. Network and FUSE file
// systems give short reads anywhere in a file: a host that caps every read must change nothing.
TEST_F(DigestTest, BlockBoundariesGiveTheStandardDigest) {
  const std::size_t sizes[] = {0,     1,     1023,  1024,  1025,  5000,   32767,  32768,
                               32769, 49152, 49153, 65536, 65537, 131072, 131073, 300007};
  std::vector<std::string> expected;
  for (std::size_t size : sizes) {
    std::string content;
    for (std::size_t i = 0; i < size; ++i) content += static_cast<char>(i * 7 + size);
    unsigned char md5[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(EVP_Digest(content.data(), content.size(), md5, &length, EVP_md5(), nullptr), 1);
    expected.push_back(Hex(md5));
    Write("size" + std::to_string(size), content);
  }
  for (std::size_t cap : {std::size_t{0}, std::size_t{1}, std::size_t{4097}, std::size_t{32767},
                          std::size_t{49152}, std::size_t{65535}}) {
    SCOPED_TRACE("reads capped at " + std::to_string(cap));
    ReadCap = cap;
    if (cap != 0) Sys.Read = CappedRead;
    for (std::size_t size : sizes) AddFile(tree.Dos("size" + std::to_string(size)));
    FinishDigests();
    Sys = HostCalls;
    ASSERT_EQ(FileList->Count, static_cast<int>(expected.size()));
    std::size_t i = 0;
    for (ListNode* node = FileList->First; node != nullptr; node = node->Next, ++i) {
      EXPECT_EQ(Hex(EntryDigest(ListOf<FileEntry>::ItemOf(node))), expected[i]) << sizes[i];
    }
    TearDown();
    SetUp();
  }
}

// Appends to the file named GrowingPath at the first read after it is set, then reads as
// CappedRead does.
std::string GrowingPath;
std::string Growth;
ssize_t GrowingRead(int fd, void* buffer, std::size_t n) {
  if (!GrowingPath.empty()) {
    std::ofstream(GrowingPath, std::ios::binary | std::ios::app) << Growth;
    GrowingPath.clear();
  }
  return ReadCap == 0 ? HostCalls.Read(fd, buffer, n) : CappedRead(fd, buffer, n);
}

// The end of a file is where the host gives no more: a file that grew after it was opened is
// read past the size it had then, also when every read is cut short, as on FUSE.
TEST_F(DigestTest, AFileThatGrewAfterItsOpenIsReadToItsNewEnd) {
  std::string start(5000, 'a');
  Growth.assign(30000, 'b');
  unsigned char md5[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::string whole = start + Growth;
  ASSERT_EQ(EVP_Digest(whole.data(), whole.size(), md5, &length, EVP_md5(), nullptr), 1);
  for (std::size_t cap : {std::size_t{0}, std::size_t{4097}}) {
    SCOPED_TRACE("reads capped at " + std::to_string(cap));
    std::string name = Write("grows", start);
    GrowingPath = tree.Host("grows");
    ReadCap = cap;
    Sys.Read = GrowingRead;
    AddFile(name);
    FinishDigests();
    Sys = HostCalls;
    EXPECT_TRUE(GrowingPath.empty()) << "the file never grew";
    ASSERT_EQ(FileList->Count, 1);
    EXPECT_EQ(Hex(EntryDigest(FileList->LastItem())), Hex(md5));
    TearDown();
    SetUp();
  }
}

TEST_F(DigestTest, AFileThatCannotBeOpenedIsOnlyCounted) {
  OpenMode = 2;
  AddFile("c:\\no\\such\\file");
  EXPECT_EQ(OpenMode, 2);  // the caller's open mode comes back
  EXPECT_EQ(FileList->Count, 0);
  EXPECT_EQ(UnopenedFiles, 1);
}

// An entry gives back the file's digest and its path, up to the longest path of 255 characters.
TEST_F(DigestTest, AnEntryHoldsTheDigestAndThePath) {
  std::string name = Write("f", "abc");
  std::string path = name;
  for (char& c : path) c = LowerAscii(c);
  AddFile(path);
  FinishDigests();
  ASSERT_EQ(FileList->Count, 1);
  auto* entry = FileList->FirstItem();
  EXPECT_EQ(Hex(EntryDigest(entry)), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(EntryPath(entry), path);

  std::string longest(255, 'p');
  unsigned char digest[DigestSize];
  for (int i = 0; i < DigestSize; ++i) digest[i] = static_cast<unsigned char>(0xF0 + i);
  FileEntry* big = NewFileEntry(digest, longest);
  EXPECT_EQ(EntryPath(big), longest);
  EXPECT_EQ(std::memcmp(EntryDigest(big), digest, DigestSize), 0);
  FreeFileEntry(big);
}

TEST(SizeAccepted, ComparesTheWholeSizeWithTheLimits) {
  struct {
    std::int64_t Size;
    std::int32_t Min;
    std::int32_t Max;
    bool Accepted;
  } cases[] = {
      {0, 0, 0, true},    {3LL << 30, 0, 0, true}, {10, 11, 0, false},
      {10, 10, 10, true}, {10, 0, 9, false},       {5, 6, 4, false},
      {5, 0, -1, false},  {-3, -5, -2, true},      {5LL << 32, 0, 2147483647, false},
  };
  for (const auto& c : cases) {
    Settings.MinSize = c.Min;
    Settings.MaxSize = c.Max;
    SearchEntry entry;
    entry.Size = c.Size;
    EXPECT_EQ(SizeAccepted(entry), c.Accepted) << c.Size << " " << c.Min << " " << c.Max;
  }
  Settings = RunSettings();
}

}  // namespace
