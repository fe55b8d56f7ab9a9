// The digest pool in the test process, on both hosts (under wine too): walks of random trees with
// one worker, with two (the run's own lanes beside one worker) and with eight give the same
// entries in the same order, and each pool ends with its walk, so that the next walk starts one
// afresh in the same process.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/settings.h"
#include "report/file_entry.h"
#include "scan/pipeline.h"
#include "scan/scan.h"
#include "tests/support/temp_tree.h"

namespace {

// Walks the mask with the given number of workers: every entry's digest and path in walk order,
// then the count of files that could not be opened.
std::string Walk(const std::string& mask, int workers) {
  FileList = NewListOf<FileEntry>();
  UnopenedFiles = 0;
  StartDigests(workers);
  ScanPath(mask);
  EndDigests();
  static const char Hex[] = "0123456789abcdef";
  std::string out;
  while (FileList->Count > 0) {
    FileEntry* entry = FileList->FirstItem();
    for (int i = 0; i < DigestSize; ++i) {
      out += Hex[EntryDigest(entry)[i] >> 4];
      out += Hex[EntryDigest(entry)[i] & 15];
    }
    out += " " + std::string(EntryPath(entry)) + "\n";
    FreeFileEntry(entry);
    Remove(FileList, FileList->First);
  }
  Done(FileList);
  FileList = nullptr;
  return out + "unopened " + std::to_string(UnopenedFiles) + "\n";
}

// A tree of small files in a few levels of directories, some of them copies, and with large set
// two files of 9 MiB, which the workers keep apart from the small ones.
void RandomTree(TempTree& tree, std::mt19937& random, bool large) {
  std::uniform_int_distribution<int> pick(0, 9);
  std::uniform_int_distribution<int> size(0, 200000);
  std::vector<std::string> contents;
  for (int i = 0; i < 60; ++i) {
    std::string dir = pick(random) < 3 ? "" : "d" + std::to_string(pick(random) % 3) + "/";
    if (!dir.empty() && pick(random) < 3) dir += "Sub" + std::to_string(pick(random) % 2) + "/";
    std::string content;
    if (pick(random) < 3 && !contents.empty()) {
      content = contents[random() % contents.size()];
    } else {
      content.resize(static_cast<std::size_t>(size(random)));
      for (char& c : content) c = static_cast<char>(random());
    }
    tree.File(dir + "F" + std::to_string(i) + (pick(random) < 5 ? ".txt" : ".BIN"), content);
    contents.push_back(content);
  }
  if (!large) return;
  std::string big(std::size_t{9} << 20, '\0');
  for (char& c : big) c = static_cast<char>(random());
  tree.File("d1/big1", big);
  big[0] ^= 1;
  tree.File("d2/big2", big);
}

TEST(DigestPipeline, EveryCountOfWorkersInTheTestProcessWritesWhatOneWrites) {
  Settings = RunSettings();
  Settings.Verbosity = 2;
  for (unsigned seed : {20270103u, 20270104u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    TempTree tree;
    RandomTree(tree, random, seed % 2 == 0);
    std::string mask = tree.Dos() + "\\*.*";
    std::string reference = Walk(mask, 1);
    ASSERT_NE(reference.find(".txt"), std::string::npos) << reference;
    for (int workers : {2, 8, 8}) {
      SCOPED_TRACE(std::to_string(workers) + " workers");
      EXPECT_EQ(Walk(mask, workers), reference);
    }
  }
  Settings = RunSettings();
}

}  // namespace
