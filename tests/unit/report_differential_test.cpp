// The indexed report and the hashed RemoveEqual against the plain pairwise passes they replaced,
// on seeded random lists: the bytes written and the items kept must be the same.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.h"
#include "report/file_entry.h"
#include "report/item_list.h"
#include "report/report.h"
#include "tests/support/temp_tree.h"

namespace {

using Digest = std::array<unsigned char, DigestSize>;

// The pairwise repeat test: every remaining item against every later one.
void PlainRemoveEqual(ItemList* list) {
  for (ListNode* a = list->First; a != nullptr && a != list->Last; a = a->Next) {
    const void* earlier = a->Item;
    ListNode* b = a->Next;
    while (b != nullptr) {
      ListNode* following = b->Next;
      if (!list->Compare(earlier, b->Item)) {
        if (list->DisposeItem != nullptr) list->DisposeItem(&b->Item);
        Remove(list, b);
      }
      b = following;
    }
  }
}

// The head of files and every later entry with its digest, found by comparing the head with
// every entry left.
ItemList* PlainTakeGroup(ListOf<FileEntry>* files) {
  ItemList* group = NewList();
  group->DisposeItem = FreeStringItem;
  group->Compare = ItemsDiffer;
  auto* head = files->FirstItem();
  Append(group, CopyString(EntryPath(head)));
  ListNode* node = files->First->Next;
  while (node != nullptr) {
    ListNode* following = node->Next;
    auto* entry = ListOf<FileEntry>::ItemOf(node);
    if (DigestsEqual(EntryDigest(entry), EntryDigest(head))) {
      Append(group, CopyString(EntryPath(entry)));
      FreeFileEntry(entry);
      Remove(files, node);
    }
    node = following;
  }
  FreeFileEntry(head);
  Remove(files, files->First);
  return group;
}

// The bytes the plain passes write for files, which they consume.
std::string PlainReport(ListOf<FileEntry>* files) {
  std::string text;
  if (files->Count < 2) return text;
  int groupNumber = 0;
  while (files->Count != 0) {
    ItemList* group = PlainTakeGroup(files);
    PlainRemoveEqual(group);
    if (group->Count > 1) {
      text += "#" + std::to_string(++groupNumber) + "\r\n";
      int itemNumber = 0;
      for (const ListNode* n = group->First; n != nullptr; n = n->Next) {
        text += std::to_string(++itemNumber) + ") " +
                std::string(StoredText(static_cast<const unsigned char*>(n->Item))) + "\r\n";
      }
    }
    Done(group);
  }
  return text;
}

// Digest k: the even ones, up to a few thousand, differ from each other in a single byte, at
// every position (so also beyond the first four and eight bytes); the others are random.
Digest MakeDigest(int k) {
  Digest d;
  d.fill(0x11);
  if (k % 2 == 0 && k / 2 < 16 * 255) {
    d[k / 2 % 16] ^= static_cast<unsigned char>(k / 32 + 1);
  } else {
    std::mt19937 bytes(k);
    for (auto& b : d) b = static_cast<unsigned char>(bytes());
  }
  return d;
}

std::string Upper(std::string text) {
  for (char& c : text) c = UpperAscii(c);
  return text;
}

// The shape of one random file list. A file has a fixed path and digest; an entry names a file
// drawn at random, so a small pool of files gives paths reached twice.
struct Shape {
  const char* Name;
  unsigned Seed;
  int Entries;
  int Digests;        // file f has digest f mod Digests
  int Files;          // 0: entry i is file i, each reached once
  bool CaseVariants;  // an entry may name its file in upper case, a second text for it
};

struct FileRecord {
  Digest Sum;
  std::string Path;
};

std::vector<FileRecord> MakeEntries(const Shape& shape) {
  std::mt19937 random(shape.Seed);
  std::vector<FileRecord> entries;
  for (int i = 0; i < shape.Entries; ++i) {
    int file = shape.Files == 0 ? i : static_cast<int>(random() % shape.Files);
    // File 0 has an empty path, which is still one text like any other.
    std::string path =
        file == 0 ? ""
                  : "c:\\dir" + std::to_string(file % 7) + "\\file" + std::to_string(file) + ".dat";
    if (shape.CaseVariants && random() % 3 == 0) path = Upper(path);
    entries.push_back({MakeDigest(file % shape.Digests), path});
  }
  return entries;
}

void Fill(ListOf<FileEntry>* list, const std::vector<FileRecord>& entries) {
  for (const auto& e : entries) Append(list, NewFileEntry(e.Sum.data(), e.Path));
}

// Frees the entries a report left, keeping the list.
void FreeEntries(ListOf<FileEntry>* list) {
  while (list->First != nullptr) {
    FreeFileEntry(list->FirstItem());
    Remove(list, list->First);
  }
}

class ReportDifferentialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings.OutputName.Assign(tree.Dos("report.txt"));
    FileList = NewListOf<FileEntry>();
  }
  void TearDown() override {
    FreeEntries(FileList);
    Done(FileList);
    FileList = nullptr;
  }

  TempTree tree;
  std::string dir = tree.Root();
  std::string out = dir + "/report.txt";
};

TEST_F(ReportDifferentialTest, IndexedReportWritesWhatThePlainPassWrites) {
  const Shape shapes[] = {
      {"no entry", 1, 0, 1, 0, false},
      {"one entry", 2, 1, 1, 0, false},
      {"two distinct", 3, 2, 2, 0, false},
      {"two equal", 4, 2, 1, 0, false},
      {"few digests", 5, 300, 3, 0, false},
      {"digests differing in one byte", 6, 3000, 2 * 16 * 255, 0, false},
      // The halves of some of these digests fold to the same bucket; each digest recurs.
      {"groups of digests differing in one byte", 15, 3000, 2 * 16 * 16, 0, false},
      {"many random digests", 7, 3000, 100000, 0, false},
      {"pairs among many", 8, 3000, 1500, 0, false},
      {"repeated paths", 9, 400, 20, 40, false},
      {"paths differing in case", 10, 400, 20, 60, true},
      {"repeats collapsing whole groups", 11, 200, 50, 50, false},
      {"one large group with repeats", 12, 600, 1, 150, true},
      {"large groups mixed", 13, 2000, 5, 300, true},
      {"one large group, no repeats", 14, 500, 1, 0, false},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.Name);
    std::filesystem::remove(out);
    std::vector<FileRecord> entries = MakeEntries(shape);
    ListOf<FileEntry>* plainFiles = NewListOf<FileEntry>();
    Fill(plainFiles, entries);
    std::string expected = PlainReport(plainFiles);
    FreeEntries(plainFiles);
    Done(plainFiles);

    Fill(FileList, entries);
    ReportDuplicates();
    EXPECT_EQ(std::filesystem::exists(out), entries.size() >= 2);
    EXPECT_EQ(ReadAll(out), expected);
    if (entries.size() >= 2) {
      EXPECT_EQ(FileList->Count, 0);
      EXPECT_EQ(FileList->First, nullptr);
      EXPECT_EQ(FileList->Last, nullptr);
    }
    FreeEntries(FileList);
  }
}

// Items of the RemoveEqual runs: text copies, each known by its place in the list as built.
std::map<const void*, int> Places;
std::vector<int> DisposedPlaces;
void RecordDispose(void** item) {
  DisposedPlaces.push_back(Places.at(*item));
  FreeStringItem(item);
}

std::uint64_t GoodHash(const void* item) {
  return std::hash<std::string_view>()(StoredText(static_cast<const unsigned char*>(item)));
}
std::uint64_t LengthHash(const void* item) {
  return static_cast<const unsigned char*>(item)[0];
}
std::uint64_t OneHash(const void*) {
  return 7;
}

// The hash of the list RunRemoveEqual cleans.
HashFunc CheckedHash = nullptr;
// Whether the list is long enough for RemoveEqual to look its items up by hash (short lists
// may still be compared pairwise).
bool LongList = false;

// ItemsDiffer, failing the test when a long list's items of different hashes are compared.
bool HashCheckedDiffer(const void* earlier, const void* later) {
  if (CheckedHash != nullptr && LongList) {
    EXPECT_EQ(CheckedHash(earlier), CheckedHash(later));
  }
  return ItemsDiffer(earlier, later);
}

struct RemoveResult {
  std::vector<int> Kept;      // places of the remaining items, in list order
  std::vector<int> Disposed;  // places of the dropped ones, sorted
};

RemoveResult RunRemoveEqual(const std::vector<std::string>& texts, HashFunc hash) {
  ItemList* list = NewList();
  list->DisposeItem = RecordDispose;
  Places.clear();
  DisposedPlaces.clear();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    unsigned char* copy = CopyString(texts[i]);
    Places[copy] = static_cast<int>(i);
    Append(list, copy);
  }
  list->Compare = HashCheckedDiffer;
  list->Hash = hash;
  CheckedHash = hash;
  LongList = texts.size() > 32;
  RemoveEqual(list);
  CheckedHash = nullptr;
  RemoveResult result;
  for (const ListNode* n = list->First; n != nullptr; n = n->Next) {
    result.Kept.push_back(Places.at(n->Item));
  }
  EXPECT_EQ(list->Count, static_cast<std::int32_t>(result.Kept.size()));
  EXPECT_EQ(list->Last == nullptr ? -1 : Places.at(list->Last->Item),
            result.Kept.empty() ? -1 : result.Kept.back());
  result.Disposed = DisposedPlaces;
  std::sort(result.Disposed.begin(), result.Disposed.end());
  Done(list);
  return result;
}

TEST(RemoveEqualDifferentialTest, HashedRemovalKeepsWhatPairwiseRemovalKeeps) {
  struct Case {
    unsigned Seed;
    int Length;
    int Pool;  // distinct texts to draw from, half of them also in upper case
  };
  for (const Case& c : {Case{1, 0, 1}, Case{2, 1, 1}, Case{3, 2, 1}, Case{4, 16, 4}, Case{5, 17, 4},
                        Case{6, 17, 100}, Case{7, 40, 10}, Case{8, 300, 30}, Case{9, 1000, 2000},
                        Case{10, 1000, 1}}) {
    SCOPED_TRACE("seed " + std::to_string(c.Seed));
    std::mt19937 random(c.Seed);
    std::vector<std::string> texts;
    for (int i = 0; i < c.Length; ++i) {
      int pick = static_cast<int>(random() % (2 * c.Pool));
      std::string text = pick / 2 == 0 ? "" : "c:\\x\\" + std::to_string(pick / 2);
      texts.push_back(pick % 2 == 0 ? text : Upper(text));
    }
    RemoveResult plain = RunRemoveEqual(texts, nullptr);
    // The first of each text stays, in its place; all later ones are dropped.
    std::vector<int> firsts;
    for (int i = 0; i < c.Length; ++i) {
      if (std::find(texts.begin(), texts.begin() + i, texts[i]) == texts.begin() + i) {
        firsts.push_back(i);
      }
    }
    EXPECT_EQ(plain.Kept, firsts);
    EXPECT_EQ(plain.Kept.size() + plain.Disposed.size(), texts.size());
    for (HashFunc hash : {GoodHash, LengthHash, OneHash}) {
      RemoveResult hashed = RunRemoveEqual(texts, hash);
      EXPECT_EQ(hashed.Kept, plain.Kept);
      EXPECT_EQ(hashed.Disposed, plain.Disposed);
    }
  }
}

}  // namespace
