/*
 * Checks the duplicate report by filling the global file list with made-up digests and paths,
 * running ReportDuplicates and comparing the bytes it writes. The fixture gives each test a fresh
 * list and an output name inside its own temporary tree. Most report tests go through one helper
 * that fills, runs, checks that the list was emptied and reads the file; the rest do these steps
 * themselves, because the list must survive, the output goes elsewhere or the process must exit.
 * The last tests need no fixture and cover digest comparison and stored path copies.
 */
#include "report/report.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "report/file_entry.h"
#include "tests/support/temp_tree.h"

namespace {

using Digest = std::array<unsigned char, DigestSize>;

// A digest that differs from every other MakeDigest(n) only in its last byte.
Digest MakeDigest(unsigned char n) {
  Digest d;
  d.fill(0x5A);
  d[DigestSize - 1] = n;
  return d;
}

struct Entry {
  unsigned char Digest;
  std::string Path;
};

// The host path in the DOS view: drive C: is the host root.
std::string DosName(const std::string& host) {
  // The host path must be absolute: /tmp/x/report.txt becomes C:\tmp\x\report.txt.
  std::string dos = "C:" + host;
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  return dos;
}

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings.OutputName.Assign(DosName(out));
    FileList = NewListOf<FileEntry>();
  }
  void TearDown() override {
    // Entries remain here when the report left the list alone, and after a death test, whose
    // report runs in a child process. Each entry is freed before its node goes, since it is
    // reached through the node.
    while (FileList->First != nullptr) {
      FreeFileEntry(FileList->FirstItem());
      Remove(FileList, FileList->First);
    }
    Done(FileList);
    FileList = nullptr;
  }

  void Fill(const std::vector<Entry>& entries) {
    // The temporary digest lives until the end of the statement, so its pointer is good only
    // during the NewFileEntry call.
    for (const auto& e : entries)
      Append(FileList, NewFileEntry(MakeDigest(e.Digest).data(), e.Path));
  }
  // Runs the report over the entries and gives the bytes of the report file.
  std::string Report(const std::vector<Entry>& entries) {
    // Needs two entries or more: a single one would stay in the list and fail the checks below.
    Fill(entries);
    ReportDuplicates();
    EXPECT_EQ(FileList->Count, 0);
    EXPECT_EQ(FileList->First, nullptr);
    EXPECT_EQ(FileList->Last, nullptr);
    return ReadAll(out);
  }

  // These three are initialized in this order, each from the one before, so they must not be
  // reordered.
  TempTree tree;
  std::string dir = tree.Root();
  std::string out = dir + "/report.txt";
};

TEST_F(ReportTest, GroupsInOrderOfFirstFilePathsInListOrder) {
  EXPECT_EQ(Report({{1, "c:\\a1"},
                    {2, "c:\\b1"},
                    {1, "c:\\a2"},
                    {3, "c:\\single"},
                    {2, "c:\\b2"},
                    {1, "c:\\a3"}}),
            CrLf({"#1", "1) c:\\a1", "2) c:\\a2", "3) c:\\a3", "#2", "1) c:\\b1", "2) c:\\b2"}));
}

// Digest 1 comes first but has one distinct path, so #1 goes to digest 2. Digest 3 keeps the first
// of its two r1 entries.
TEST_F(ReportTest, RepeatedPathsDroppedAndShrunkGroupTakesNoNumber) {
  EXPECT_EQ(Report({{1, "c:\\twice"},
                    {2, "c:\\q1"},
                    {1, "c:\\twice"},
                    {3, "c:\\r1"},
                    {3, "c:\\r2"},
                    {3, "c:\\r1"},
                    {2, "c:\\q2"}}),
            CrLf({"#1", "1) c:\\q1", "2) c:\\q2", "#2", "1) c:\\r1", "2) c:\\r2"}));
}

TEST_F(ReportTest, DifferentTextsForOneFileBothKept) {
  EXPECT_EQ(Report({{1, "c:\\dir\\f.txt"}, {1, "C:\\DIR\\F.TXT"}, {1, "c:\\dir\\f.txt"}}),
            CrLf({"#1", "1) c:\\dir\\f.txt", "2) C:\\DIR\\F.TXT"}));
}

// Longer than one buffer of the stream, and numbers of two digits.
TEST_F(ReportTest, ManyGroupsAllWritten) {
  std::vector<Entry> entries;
  std::vector<std::string> lines;
  for (int g = 1; g <= 40; ++g) {
    std::string a = "c:\\some\\directory\\a" + std::to_string(g);
    std::string b = "c:\\other\\directory\\b" + std::to_string(g);
    entries.push_back({static_cast<unsigned char>(g), a});
    entries.push_back({static_cast<unsigned char>(g), b});
    lines.insert(lines.end(), {"#" + std::to_string(g), "1) " + a, "2) " + b});
  }
  EXPECT_EQ(Report(entries), CrLf(lines));
}

TEST_F(ReportTest, NoEqualDigestsEmptiesAnOldReport) {
  WriteAll(out, "old report\r\n");
  // Three entries get past the check for fewer than two, yet digest 1 has only one distinct path,
  // so no group is left.
  EXPECT_EQ(Report({{1, "c:\\a"}, {2, "c:\\b"}, {1, "c:\\a"}}), "");
  EXPECT_TRUE(std::filesystem::exists(out));
}

TEST_F(ReportTest, FewerThanTwoEntriesTouchNothing) {
  ReportDuplicates();
  EXPECT_FALSE(std::filesystem::exists(out));

  WriteAll(out, "old report\r\n");
  struct stat before {};
  ASSERT_EQ(stat(out.c_str(), &before), 0);
  Fill({{1, "c:\\only"}});
  // The same node must still be first afterwards, not an equal one built anew.
  ListNode* node = FileList->First;
  ReportDuplicates();
  EXPECT_EQ(ReadAll(out), "old report\r\n");
  struct stat after {};
  ASSERT_EQ(stat(out.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(FileList->Count, 1);
  EXPECT_EQ(FileList->First, node);
  EXPECT_EQ(EntryPath(ListOf<FileEntry>::ItemOf(node)), "c:\\only");
}

TEST_F(ReportTest, EmptyOutputNameWritesToStandardOutput) {
  Settings.OutputName.Assign("");
  Fill({{1, "c:\\a"}, {1, "c:\\b"}});
  ::testing::internal::CaptureStdout();
  ReportDuplicates();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), CrLf({"#1", "1) c:\\a", "2) c:\\b"}));
}

using ReportDeathTest = ReportTest;

TEST_F(ReportDeathTest, DestinationInMissingDirectoryIsTheIoStop) {
  Settings.OutputName.Assign(DosName(dir + "/missing/report.txt"));
  Fill({{1, "c:\\a"}, {1, "c:\\b"}});
  EXPECT_EXIT(ReportDuplicates(), ::testing::ExitedWithCode(3), "");
}

// On Linux this device can be opened but fails every write for lack of space, so the stop comes
// from writing, with 101 where a failed open gives 3.
TEST_F(ReportDeathTest, FullDiskIsTheIoStop) {
  Settings.OutputName.Assign("C:\\dev\\full");
  Fill({{1, "c:\\a"}, {1, "c:\\b"}});
  EXPECT_EXIT(ReportDuplicates(), ::testing::ExitedWithCode(101), "");
}

TEST(DigestsEqualTest, EveryByteCountsAndAlignmentDoesNot) {
  // One spare byte in front so that the digests start at odd addresses.
  alignas(4) unsigned char a[DigestSize + 1];
  alignas(4) unsigned char b[DigestSize + 1];
  for (int i = 0; i < DigestSize + 1; ++i) a[i] = b[i] = static_cast<unsigned char>(i * 7);
  EXPECT_TRUE(DigestsEqual(a + 1, b + 1));
  for (int i = 1; i <= DigestSize; ++i) {
    // The second flip restores the byte, so each round compares digests that differ in one bit of
    // one byte.
    b[i] ^= 0x80;
    EXPECT_FALSE(DigestsEqual(a + 1, b + 1)) << "byte " << i - 1;
    b[i] ^= 0x80;
  }
}

// A group's copy of a path gives back the path the report writes, cut to a path's 255 characters.
TEST(StringCopyTest, CopyGivesBackTheTextCutTo255Characters) {
  const std::string longest(255, 'p');
  for (const std::string& text : {std::string("c:\\x"), std::string(), longest}) {
    unsigned char* copy = CopyString(text);
    EXPECT_EQ(StoredText(copy), text);
    FreeString(copy);
  }
  void* item = CopyString(longest + "cut");
  EXPECT_EQ(StoredText(static_cast<unsigned char*>(item)), longest);
  FreeStringItem(&item);
}

TEST(StringCopyTest, ItemsDifferByLengthOrAnyByte) {
  struct Case {
    const char* Earlier;
    const char* Later;
    bool Differ;
  };
  // A path and its extension are tried in both orders, so comparing only the first one's length
  // would not pass.
  for (const Case& c :
       {Case{"c:\\a", "c:\\a", false}, Case{"c:\\a", "c:\\ab", true}, Case{"c:\\ab", "c:\\a", true},
        Case{"c:\\a", "c:\\A", true}, Case{"", "", false}, Case{"", "x", true}}) {
    // Separate copies give equal texts different addresses, so the result must come from the
    // content.
    unsigned char* earlier = CopyString(c.Earlier);
    unsigned char* later = CopyString(c.Later);
    EXPECT_EQ(ItemsDiffer(earlier, later), c.Differ) << c.Earlier << " / " << c.Later;
    FreeString(earlier);
    FreeString(later);
  }
}

}  // namespace
