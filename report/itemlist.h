// The item list: the one collection of the program, a doubly linked list of untyped items with a
// count, one read cursor and an optional function that frees the items it drops.
#pragma once

#include <cstdint>

struct ListNode {
  ListNode* Next = nullptr;
  ListNode* Prev = nullptr;
  void* Item = nullptr;
};

// Frees one item; given the location of the reference, it may set the reference to null.
using DisposeFunc = void (*)(void** item);
// Says whether a later item differs from an earlier one (false: the later one is a repeat).
using CompareFunc = bool (*)(const void* earlier, const void* later);

struct ItemList {
  ListNode* First = nullptr;
  ListNode* Last = nullptr;
  ListNode* Cursor = nullptr;
  std::int32_t Count = 0;
  DisposeFunc DisposeItem = nullptr;
};

// Gives a hash of an item; items that ListCompare calls repeats of each other must hash alike.
using HashFunc = std::uint64_t (*)(const void* item);

// The repeat test of RemoveEqual, one for all lists; set it before every RemoveEqual.
extern CompareFunc ListCompare;
// When set, RemoveEqual compares only items of equal hash, so a long list costs linear time; null
// (the start value): every pair is compared. Set or clear it together with ListCompare.
extern HashFunc ListHash;

ItemList* NewList();
void Append(ItemList* list, void* item);
void InsertAfter(ItemList* list, ListNode* after, void* item);
void Remove(ItemList* list, ListNode* node);
void RemoveEqual(ItemList* list);
void Rewind(ItemList* list);
void* NextItem(ItemList* list);
bool AtEnd(const ItemList* list);
void Done(ItemList* list);
