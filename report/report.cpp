#include "report/report.h"

#include <cstdint>
#include <cstring>

#include "app/hints.h"
#include "app/settings.h"
#include "platform/platform.h"
#include "report/file_entry.h"
#include "report/item_list.h"

ListOf<FileEntry>* FileList = nullptr;

namespace {

// Ends a chain of equal digests.
constexpr std::uint32_t ChainEnd = 0xFFFFFFFFu;
// While the index is built, marks in Next the first scan position of each digest; its other bits
// then link the bucket's first positions, up to NoPosition. Scan positions stay below NoPosition,
// as a list counts in 31 bits.
constexpr std::uint32_t FirstMark = 0x80000000u;
constexpr std::uint32_t NoPosition = 0x7FFFFFFFu;

// FileList seen through its digests, built once when the report starts, so that each pass finds
// the head's equal entries without visiting the others: 12 bytes per entry.
struct DigestIndex {
  // The nodes in scan order; a consumed node's place is null.
  ListNode** Nodes = nullptr;
  // For each scan position, the next later one with the same digest, or ChainEnd.
  std::uint32_t* Next = nullptr;
  // No earlier scan position is left in FileList.
  std::uint32_t Head = 0;
};

// The digest of the entry a FileList node holds.
const unsigned char* NodeDigest(const ListNode* node) {
  return EntryDigest(ListOf<FileEntry>::ItemOf(node));
}

// The bucket of a digest among 2^bits; the digest's bytes are already uniform, both halves are
// folded in so that digests alike in one half still spread.
std::size_t BucketOf(const unsigned char* digest, int bits) {
  std::uint64_t words[2];
  std::memcpy(words, digest, sizeof words);
  return static_cast<std::size_t>(((words[0] ^ words[1]) * 0x9E3779B97F4A7C15u) >> (64 - bits));
}

// The first scan position of the digest at position at, linking at into its bucket as a first
// position when it is the first; the bucket's chain runs through the Next of its first positions.
std::uint32_t FirstOfDigest(DigestIndex& index, std::uint32_t* buckets, int bits,
                            std::uint32_t at) {
  const unsigned char* digest = NodeDigest(index.Nodes[at]);
  std::uint32_t& bucket = buckets[BucketOf(digest, bits)];
  for (std::uint32_t first = bucket; first != NoPosition; first = index.Next[first] & ~FirstMark) {
    if (DigestsEqual(NodeDigest(index.Nodes[first]), digest)) return first;
  }
  index.Next[at] = FirstMark | bucket;
  bucket = at;
  return at;
}

// Turns Next, which names for every later position the first one of its digest, into chains in
// scan order. Walking backwards, each position goes in front of its first position's chain; a
// first position is told by its mark or by a chain that already follows it.
void LinkChains(DigestIndex& index, std::uint32_t count) {
  for (std::uint32_t at = count; at-- > 0;) {
    std::uint32_t value = index.Next[at];
    if ((value & FirstMark) != 0) {
      index.Next[at] = ChainEnd;
    } else if (value < at) {
      std::uint32_t& front = index.Next[value];
      index.Next[at] = (front & FirstMark) != 0 ? ChainEnd : front;
      front = at;
    }
  }
}

// Builds the index over FileList as it stands in one pass in scan order; the entries stay where
// they are. The buckets live only while it is built, so the index costs 16 bytes per entry at most.
void BuildIndex(DigestIndex& index) {
  auto count = static_cast<std::uint32_t>(FileList->Count);
  index.Nodes = static_cast<ListNode**>(AllocBlock(count * sizeof(ListNode*)));
  index.Next = static_cast<std::uint32_t*>(AllocBlock(count * sizeof(std::uint32_t)));
  // At least one bucket for two entries: a chain holds two first positions on average at most.
  int bits = 1;
  while ((std::size_t{1} << bits) < count / 2) ++bits;
  std::size_t size = std::size_t{1} << bits;
  auto* buckets = static_cast<std::uint32_t*>(AllocBlock(size * sizeof(std::uint32_t)));
  for (std::size_t i = 0; i < size; ++i) buckets[i] = NoPosition;
  std::uint32_t at = 0;
  for (ListNode* node = FileList->First; node != nullptr; node = node->Next, ++at) {
    index.Nodes[at] = node;
    std::uint32_t first = FirstOfDigest(index, buckets, bits, at);
    if (first != at) index.Next[at] = first;
  }
  FreeBlock(buckets);
  LinkChains(index, count);
}

// Releases the index's two blocks.
void FreeIndex(DigestIndex& index) {
  FreeBlock(index.Nodes);
  FreeBlock(index.Next);
}

// Moves the head of FileList and every later entry with the head's digest into a new group of
// path copies, in list order, freeing each entry as it goes; the other entries keep their order.
// The head is the first of its digest left in scan order, so its chain holds its equal entries;
// index.Head is its scan position.
ItemList* TakeGroup(DigestIndex& index) {
  ItemList* group = NewList();
  group->DisposeItem = FreeStringItem;
  group->Compare = ItemsDiffer;
  FileEntry* head = FileList->FirstItem();
  Append(group, CopyString(EntryPath(head)));
  index.Nodes[index.Head] = nullptr;
  for (std::uint32_t at = index.Next[index.Head]; at != ChainEnd; at = index.Next[at]) {
    ListNode*& node = index.Nodes[at];
    FileEntry* entry = ListOf<FileEntry>::ItemOf(node);
    Append(group, CopyString(EntryPath(entry)));
    FreeFileEntry(entry);
    Remove(FileList, node);
    node = nullptr;
  }
  FreeFileEntry(head);
  Remove(FileList, FileList->First);
  return group;
}

// Drops the head of FileList when no later entry has its digest: a group of one path is never
// written, so it needs no copy and no list (most files of a tree have no twin); index.Head is its
// scan position. Gives whether it did.
bool DropLoneHead(DigestIndex& index) {
  if (index.Next[index.Head] != ChainEnd) return false;
  index.Nodes[index.Head] = nullptr;
  FreeFileEntry(FileList->FirstItem());
  Remove(FileList, FileList->First);
  return true;
}

// A hash of a stored text, length byte and characters, eight characters at a time, so that the
// hash costs little beside the look-up it serves.
std::uint64_t StoredTextHash(const void* item) {
  std::string_view text = StoredText(static_cast<const unsigned char*>(item));
  constexpr std::uint64_t Spread = 0x9E3779B97F4A7C15u;
  std::uint64_t hash = 0xCBF29CE484222325u ^ text.size();
  std::uint64_t word;
  for (; text.size() >= sizeof word; text.remove_prefix(sizeof word)) {
    std::memcpy(&word, text.data(), sizeof word);
    hash = (hash ^ word) * Spread;
    hash ^= hash >> 29;
  }
  word = 0;
  std::memcpy(&word, text.data(), text.size());
  hash = (hash ^ word) * Spread;
  return hash ^ hash >> 32;
}

// Drops a group's repeated paths; large groups find them through a hash of the text.
void RemoveRepeatedPaths(ItemList* group) {
  group->Hash = StoredTextHash;
  RemoveEqual(group);
}

// Tests a step of the report's output: a failure names the report file for a person at a
// terminal before the stop's lines. Always inlined, as IoCheck is, so that the stop names the
// step that failed, not this function.
__attribute__((always_inline)) inline void ReportCheck(int code) {
  if (code != 0) HintReportNotWritten(code);
  IoCheck(code);
}

// Writes one group: its "#" header line, then one numbered line per path.
void WriteGroup(TextOutput& out, ItemList* group, std::int32_t groupNumber) {
  ReportCheck(WriteChar(out, '#'));
  ReportCheck(WriteNumber(out, groupNumber));
  ReportCheck(WriteLineEnd(out));
  std::int32_t itemNumber = 0;
  Rewind(group);
  while (!AtEnd(group)) {
    ++itemNumber;
    auto* path = static_cast<const unsigned char*>(NextItem(group));
    ReportCheck(WriteNumber(out, itemNumber));
    ReportCheck(WriteText(out, ") "));
    ReportCheck(WriteText(out, StoredText(path)));
    ReportCheck(WriteLineEnd(out));
  }
}

}  // namespace

// Consumes FileList group by group and writes each group that still names two or more paths.
void ReportDuplicates() {
  if (FileList->Count < 2) return;
  TextOutput out;
  ReportCheck(OpenOutput(out, Settings.OutputName));
  // Process-wide while the report runs: a stop in the middle of it leaves the index to the
  // process end, reachable as everything else it leaves.
  static DigestIndex index;
  index = DigestIndex();
  BuildIndex(index);
  std::int32_t groupNumber = 0;
  while (FileList->Count != 0) {
    // The head of FileList is at the first scan position not yet taken.
    while (index.Nodes[index.Head] == nullptr) ++index.Head;
    if (DropLoneHead(index)) continue;
    ItemList* group = TakeGroup(index);
    RemoveRepeatedPaths(group);
    if (group->Count > 1) WriteGroup(out, group, ++groupNumber);
    Done(group);
  }
  FreeIndex(index);
  ReportCheck(CloseFile(out));
  HintReportPlace();
}

// Copies a text into a block of its length byte and characters.
unsigned char* CopyString(std::string_view text) {
  std::size_t length = text.size() < 255 ? text.size() : 255;
  auto* copy = static_cast<unsigned char*>(AllocBlock(length + 1));
  StoreText(copy, text);
  return copy;
}

// Releases a copy made by CopyString.
void FreeString(unsigned char* copy) {
  FreeBlock(copy);
}

// Releases the copy a group item refers to and clears the reference.
void FreeStringItem(void** item) {
  FreeString(static_cast<unsigned char*>(*item));
  *item = nullptr;
}

// Whether two stored texts differ; case counts.
bool ItemsDiffer(const void* earlier, const void* later) {
  return StoredText(static_cast<const unsigned char*>(earlier)) !=
         StoredText(static_cast<const unsigned char*>(later));
}

// Compares two digests word by word; the words are copied out, as entries give no alignment.
bool DigestsEqual(const unsigned char* a, const unsigned char* b) {
  std::uint32_t wordsA[DigestSize / 4];
  std::uint32_t wordsB[DigestSize / 4];
  std::memcpy(wordsA, a, sizeof wordsA);
  std::memcpy(wordsB, b, sizeof wordsB);
  for (int i = 0; i < DigestSize / 4; ++i) {
    if (wordsA[i] != wordsB[i]) return false;
  }
  return true;
}
