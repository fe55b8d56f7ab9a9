#include "report/report.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "app/settings.h"
#include "platform/platform.h"
#include "report/itemlist.h"
#include "scan/file_entry.h"

namespace {

// Marks, in the index's Order, the first scan position of each digest.
constexpr std::uint32_t RunFirst = 0x80000000u;

// FileList seen through its digests, built once when the report starts, so that each pass finds
// the head's equal entries without visiting the others: 16 bytes per entry.
struct DigestIndex {
  std::uint32_t Count = 0;
  // The nodes in scan order; a consumed node's place is null.
  ListNode** Nodes = nullptr;
  // Scan positions ordered by digest, equal digests in scan order, so each digest is one run;
  // the first of a run carries RunFirst.
  std::uint32_t* Order = nullptr;
  // For the first scan position of each digest: where its run starts in Order.
  std::uint32_t* RunStart = nullptr;
  // No earlier scan position is left in FileList.
  std::uint32_t Head = 0;
};

// The digest of the entry a FileList node holds.
const unsigned char* NodeDigest(const ListNode* node) {
  return EntryDigest(static_cast<const FileEntry*>(node->Item));
}

// A sort key: the digest's first four bytes above its scan position, so that most comparisons
// of the sort read only the keys and not the scattered entries.
std::uint64_t SortKey(const ListNode* node, std::uint32_t at) {
  const unsigned char* digest = NodeDigest(node);
  std::uint32_t prefix = 0;
  for (int i = 0; i < 4; ++i) prefix = prefix << 8 | digest[i];
  return static_cast<std::uint64_t>(prefix) << 32 | at;
}

// Orders sort keys by digest, then by scan position.
struct KeyOrder {
  ListNode** Nodes;
  bool operator()(std::uint64_t a, std::uint64_t b) const {
    if (a >> 32 != b >> 32) return a < b;
    int order = std::memcmp(NodeDigest(Nodes[static_cast<std::uint32_t>(a)]),
                            NodeDigest(Nodes[static_cast<std::uint32_t>(b)]), DigestSize);
    return order != 0 ? order < 0 : a < b;
  }
};

// Whether two sorted keys start two different runs of digests.
bool StartsRun(const DigestIndex& index, std::uint64_t previous, std::uint64_t key) {
  return previous >> 32 != key >> 32 ||
         !DigestsEqual(NodeDigest(index.Nodes[static_cast<std::uint32_t>(previous)]),
                       NodeDigest(index.Nodes[static_cast<std::uint32_t>(key)]));
}

// Builds the index over FileList as it stands; the entries stay where they are.
void BuildIndex(DigestIndex& index) {
  auto count = static_cast<std::uint32_t>(FileList->Count);
  index.Count = count;
  index.Nodes = static_cast<ListNode**>(AllocBlock(count * sizeof(ListNode*)));
  // One block holds the sort keys, then Order in its first half and RunStart in its second.
  auto* block = static_cast<unsigned char*>(AllocBlock(count * sizeof(std::uint64_t)));
  auto* keys = reinterpret_cast<std::uint64_t*>(block);
  std::uint32_t at = 0;
  for (ListNode* node = FileList->First; node != nullptr; node = node->Next, ++at) {
    index.Nodes[at] = node;
    keys[at] = SortKey(node, at);
  }
  std::sort(keys, keys + count, KeyOrder{index.Nodes});
  index.Order = reinterpret_cast<std::uint32_t*>(block);
  index.RunStart = index.Order + count;
  std::uint64_t previous = 0;
  for (std::uint32_t run = 0; run < count; ++run) {
    // Order[run] takes bytes of keys[run / 2] only, which has been read already.
    std::uint64_t key;
    std::memcpy(&key, block + run * sizeof key, sizeof key);
    auto position = static_cast<std::uint32_t>(key);
    bool first = run == 0 || StartsRun(index, previous, key);
    std::uint32_t marked = first ? position | RunFirst : position;
    std::memcpy(block + run * sizeof marked, &marked, sizeof marked);
    previous = key;
  }
  for (std::uint32_t run = 0; run < count; ++run) {
    if ((index.Order[run] & RunFirst) != 0) index.RunStart[index.Order[run] & ~RunFirst] = run;
  }
}

// Releases the index's two blocks.
void FreeIndex(DigestIndex& index) {
  FreeBlock(index.Nodes);
  FreeBlock(index.Order);
}

// Moves the head of FileList and every later entry with the head's digest into a new group of
// path copies, in list order, freeing each entry as it goes; the other entries keep their order.
// The head is the first of its digest in scan order, so its equal entries follow its place in
// the index's Order, up to the next first of a digest.
ItemList* TakeGroup(DigestIndex& index) {
  ItemList* group = NewList();
  group->DisposeItem = FreeStringItem;
  ListCompare = ItemsDiffer;
  while (index.Nodes[index.Head] == nullptr) ++index.Head;
  auto* head = static_cast<FileEntry*>(FileList->First->Item);
  Append(group, CopyString(EntryPath(head)));
  index.Nodes[index.Head] = nullptr;
  for (std::uint32_t at = index.RunStart[index.Head] + 1;
       at < index.Count && (index.Order[at] & RunFirst) == 0; ++at) {
    ListNode*& node = index.Nodes[index.Order[at]];
    auto* entry = static_cast<FileEntry*>(node->Item);
    Append(group, CopyString(EntryPath(entry)));
    FreeFileEntry(entry);
    Remove(FileList, node);
    node = nullptr;
  }
  FreeFileEntry(head);
  Remove(FileList, FileList->First);
  return group;
}

// A hash of a stored text, length byte and characters (FNV-1a).
std::uint64_t StoredTextHash(const void* item) {
  std::string_view text = StoredText(static_cast<const unsigned char*>(item));
  std::uint64_t hash = 0xCBF29CE484222325u ^ text.size();
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
  return hash;
}

// Drops a group's repeated paths; large groups find them through a hash of the text.
void RemoveRepeatedPaths(ItemList* group) {
  ListHash = StoredTextHash;
  RemoveEqual(group);
  // Left set, the hash would be applied to whatever list the next caller of RemoveEqual cleans.
  ListHash = nullptr;
}

// Writes one group: its "#" header line, then one numbered line per path.
void WriteGroup(TextOutput& out, ItemList* group, std::int32_t groupNumber) {
  IoCheck(WriteChar(out, '#'));
  IoCheck(WriteNumber(out, groupNumber));
  IoCheck(WriteLineEnd(out));
  std::int32_t itemNumber = 0;
  Rewind(group);
  while (!AtEnd(group)) {
    ++itemNumber;
    auto* path = static_cast<const unsigned char*>(NextItem(group));
    IoCheck(WriteNumber(out, itemNumber));
    IoCheck(WriteText(out, ") "));
    IoCheck(WriteText(out, StoredText(path)));
    IoCheck(WriteLineEnd(out));
  }
}

}  // namespace

// Consumes FileList group by group and writes each group that still names two or more paths.
void ReportDuplicates() {
  if (FileList->Count < 2) return;
  TextOutput out;
  IoCheck(OpenOutput(out, Settings.OutputName));
  DigestIndex index;
  BuildIndex(index);
  std::int32_t groupNumber = 0;
  while (FileList->Count != 0) {
    ItemList* group = TakeGroup(index);
    RemoveRepeatedPaths(group);
    if (group->Count > 1) WriteGroup(out, group, ++groupNumber);
    Done(group);
  }
  FreeIndex(index);
  IoCheck(CloseFile(out));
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
