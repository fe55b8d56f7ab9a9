#include "report/report.h"

#include <cstdint>
#include <cstring>

#include "app/settings.h"
#include "platform/platform.h"
#include "report/itemlist.h"
#include "scan/file_entry.h"

namespace {

// Moves the head of FileList and every later entry with the head's digest into a new group of
// path copies, in list order, freeing each entry as it goes; the other entries keep their order.
ItemList* TakeGroup() {
  ItemList* group = NewList();
  group->DisposeItem = FreeStringItem;
  ListCompare = ItemsDiffer;
  auto* head = static_cast<FileEntry*>(FileList->First->Item);
  Append(group, CopyString(EntryPath(head)));
  ListNode* node = FileList->First->Next;
  while (node != nullptr) {
    ListNode* following = node->Next;
    auto* entry = static_cast<FileEntry*>(node->Item);
    if (DigestsEqual(EntryDigest(entry), EntryDigest(head))) {
      Append(group, CopyString(EntryPath(entry)));
      FreeFileEntry(entry);
      Remove(FileList, node);
    }
    node = following;
  }
  FreeFileEntry(head);
  Remove(FileList, FileList->First);
  return group;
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
  std::int32_t groupNumber = 0;
  while (FileList->Count != 0) {
    ItemList* group = TakeGroup();
    RemoveEqual(group);
    if (group->Count > 1) WriteGroup(out, group, ++groupNumber);
    Done(group);
  }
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
