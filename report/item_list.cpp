#include <new>

#include "platform/platform.h"
#include "report/itemlist.h"

CompareFunc ListCompare = nullptr;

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

// Drops every later node whose item ListCompare calls a repeat of an earlier one, its item
// handed to DisposeItem when the list has one.
void RemoveEqual(ItemList* list) {
  for (ListNode* a = list->First; a != nullptr && a != list->Last; a = a->Next) {
    const void* earlier = a->Item;
    ListNode* b = a->Next;
    while (b != nullptr) {
      ListNode* following = b->Next;
      if (!ListCompare(earlier, b->Item)) {
        if (list->DisposeItem != nullptr) list->DisposeItem(&b->Item);
        Remove(list, b);
      }
      b = following;
    }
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
