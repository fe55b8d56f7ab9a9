#include "report/item_list.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/platform.h"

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

// How many items ahead of the one looked up the table's slot is fetched, so that the cache misses
// of the scattered slots overlap instead of coming one after another.
constexpr std::size_t FetchAhead = 8;

// An item of the list with its hash, in list order.
struct HashedItem {
  std::uint64_t Hash;
  ListNode* Node;
};

// The list's items with their hashes, and the kept ones found through a table of 32-bit places,
// so the table stays small: 0 marks a free slot, any other value is a kept item's place plus one.
struct KeptTable {
  std::uint32_t* Slots;
  std::size_t Mask;
  HashedItem* Items;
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
      if (!list->Compare(earlier, b->Item)) DropRepeat(list, b);
      b = following;
    }
  }
}

// The slot where the look-up of a hash starts.
std::size_t HomeSlot(const KeptTable& kept, std::uint64_t hash) {
  // The high bits of the product mix every bit of the hash, also of a weak one.
  return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15u) >> 32) & kept.Mask;
}

// Whether a kept item of equal hash is repeated by the item at place; when none is, it is kept.
bool RepeatsKept(const ItemList* list, KeptTable& kept, std::uint32_t place) {
  const HashedItem& item = kept.Items[place];
  for (std::size_t at = HomeSlot(kept, item.Hash);; at = (at + 1) & kept.Mask) {
    std::uint32_t slot = kept.Slots[at];
    if (slot == 0) {
      kept.Slots[at] = place + 1;
      return false;
    }
    const HashedItem& earlier = kept.Items[slot - 1];
    if (earlier.Hash == item.Hash && !list->Compare(earlier.Node->Item, item.Node->Item)) {
      return true;
    }
  }
}

// Keeps each item unless it repeats an earlier kept one, found through a table of the kept items
// by the list's Hash; the table is at most half full, so each look-up stays short.
void RemoveEqualHashed(ItemList* list) {
  auto count = static_cast<std::uint32_t>(list->Count);
  std::size_t size = 1;
  while (size < 2 * static_cast<std::size_t>(count)) size <<= 1;
  KeptTable kept = {static_cast<std::uint32_t*>(AllocBlock(size * sizeof(std::uint32_t))), size - 1,
                    static_cast<HashedItem*>(AllocBlock(count * sizeof(HashedItem)))};
  std::memset(kept.Slots, 0, size * sizeof(std::uint32_t));
  std::uint32_t place = 0;
  for (ListNode* node = list->First; node != nullptr; node = node->Next) {
    kept.Items[place++] = {list->Hash(node->Item), node};
  }
  for (place = 0; place < count; ++place) {
    if (place + FetchAhead < count) {
      __builtin_prefetch(&kept.Slots[HomeSlot(kept, kept.Items[place + FetchAhead].Hash)]);
    }
    if (RepeatsKept(list, kept, place)) DropRepeat(list, kept.Items[place].Node);
  }
  FreeBlock(kept.Items);
  FreeBlock(kept.Slots);
}

}  // namespace

// Drops every later node whose item the list's Compare calls a repeat of an earlier one, its item
// handed to DisposeItem when the list has one; the first of each set of repeats keeps its place.
void RemoveEqual(ItemList* list) {
  if (list->Hash != nullptr && list->Count > HashedLength) {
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
