#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/platform.h"
#include "report/itemlist.h"

CompareFunc ListCompare = nullptr;
HashFunc ListHash = nullptr;

// Allocates a list with every reference null and a count of 0.
ItemList* NewList() {
  return new (AllocBlock(sizeof(ItemList))) ItemList();
}

// Puts the item at the end of the list.
void Append(ItemList* list, void* item) {
  InsertAfter(list, list->Last, item);
}

// Puts the item in a new node behind after; a null after starts the chain of an empty list.
void InsertAfter(ItemList* list, ListNode* after, void* item) {
  auto* node = new (AllocBlock(sizeof(ListNode))) ListNode();
  if (after == nullptr) {
    list->First = node;
    list->Last = node;
  } else {
    node->Next = after->Next;
    after->Next = node;
    node->Prev = after;
    if (node->Next == nullptr) {
      list->Last = node;
    } else {
      node->Next->Prev = node;
    }
  }
  node->Item = item;
  ++list->Count;
}

// Unlinks and frees one node of the list; its item stays the caller's.
void Remove(ItemList* list, ListNode* node) {
  if (list->Last == node) list->Last = node->Prev;
  if (list->First == node) list->First = node->Next;
  if (node->Prev != nullptr) node->Prev->Next = node->Next;
  if (node->Next != nullptr) node->Next->Prev = node->Prev;
  // A cursor left on a freed node would make the next NextItem read freed memory.
  if (list->Cursor == node) list->Cursor = node->Next;
  node->~ListNode();
  FreeBlock(node);
  --list->Count;
}

namespace {

// Below this length the pairwise scan costs less than building a table.
constexpr std::int32_t HashedLength = 16;

// One place of the table of kept items; a null Node marks a free place.
struct KeptSlot {
  std::uint64_t Hash;
  ListNode* Node;
};

// Drops the node and hands its item to DisposeItem when the list has one.
void DropRepeat(ItemList* list, ListNode* node) {
  if (list->DisposeItem != nullptr) list->DisposeItem(&node->Item);
  Remove(list, node);
}

// Compares every remaining item with every later one.
void RemoveEqualPairwise(ItemList* list) {
  for (ListNode* a = list->First; a != nullptr && a != list->Last; a = a->Next) {
    const void* earlier = a->Item;
    ListNode* b = a->Next;
    while (b != nullptr) {
      ListNode* following = b->Next;
      if (!ListCompare(earlier, b->Item)) DropRepeat(list, b);
      b = following;
    }
  }
}

// Whether a kept item of equal hash is repeated by node's item; when none is, the node is kept.
bool RepeatsKept(KeptSlot* table, std::size_t mask, ListNode* node) {
  std::uint64_t hash = ListHash(node->Item);
  // The high bits of the product mix every bit of the hash, also of a weak one.
  std::size_t at = static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15u) >> 32) & mask;
  for (;; at = (at + 1) & mask) {
    KeptSlot& slot = table[at];
    if (slot.Node == nullptr) {
      slot = {hash, node};
      return false;
    }
    if (slot.Hash == hash && !ListCompare(slot.Node->Item, node->Item)) return true;
  }
}

// Keeps each item unless it repeats an earlier kept one, found through a table of the kept items
// by ListHash; the table is at most half full, so each look-up stays short.
void RemoveEqualHashed(ItemList* list) {
  std::size_t size = 1;
  while (size < 2 * static_cast<std::size_t>(list->Count)) size <<= 1;
  auto* table = static_cast<KeptSlot*>(AllocBlock(size * sizeof(KeptSlot)));
  for (std::size_t i = 0; i < size; ++i) table[i] = {0, nullptr};
  ListNode* node = list->First;
  while (node != nullptr) {
    ListNode* following = node->Next;
    if (RepeatsKept(table, size - 1, node)) DropRepeat(list, node);
    node = following;
  }
  FreeBlock(table);
}

}  // namespace

// Drops every later node whose item ListCompare calls a repeat of an earlier one, its item
// handed to DisposeItem when the list has one; the first of each set of repeats keeps its place.
void RemoveEqual(ItemList* list) {
  if (ListHash != nullptr && list->Count > HashedLength) {
    RemoveEqualHashed(list);
  } else {
    RemoveEqualPairwise(list);
  }
}

// Starts a walk at the first item.
void Rewind(ItemList* list) {
  list->Cursor = list->First;
}

// The item under the cursor, moving the cursor on; null once the walk is at its end.
void* NextItem(ItemList* list) {
  ListNode* node = list->Cursor;
  if (node == nullptr) return nullptr;
  list->Cursor = node->Next;
  return node->Item;
}

// Whether the walk has delivered every item.
bool AtEnd(const ItemList* list) {
  return list->Cursor == nullptr;
}

// Removes every node, first to last, handing each item to DisposeItem, then frees the list.
void Done(ItemList* list) {
  while (list->First != nullptr) {
    if (list->DisposeItem != nullptr) list->DisposeItem(&list->First->Item);
    Remove(list, list->First);
  }
  list->~ItemList();
  FreeBlock(list);
}
