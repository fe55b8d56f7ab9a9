// The item list: the one collection of the program, a doubly linked list of items with a count,
// one read cursor, an optional function that frees the items it drops and the repeat test of its
// RemoveEqual. ListOf<T> is a list whose items are all T, with their casts in one place.
#pragma once

#include <cstdint>
#include <new>

#include "platform/platform.h"

struct ListNode {
  ListNode* Next = nullptr;
  ListNode* Prev = nullptr;
  void* Item = nullptr;
};

// Frees one item; given the location of the reference, it may set the reference to null.
using DisposeFunc = void (*)(void** item);
// Says whether a later item differs from an earlier one (false: the later one is a repeat).
using CompareFunc = bool (*)(const void* earlier, const void* later);
// Gives a hash of an item; items that Compare calls repeats of each other must hash alike.
using HashFunc = std::uint64_t (*)(const void* item);

struct ItemList {
  ListNode* First = nullptr;
  ListNode* Last = nullptr;
  ListNode* Cursor = nullptr;
  std::int32_t Count = 0;
  DisposeFunc DisposeItem = nullptr;
  // The repeat test of RemoveEqual; set before it is called.
  CompareFunc Compare = nullptr;
  // When set, RemoveEqual compares only items of equal hash, so a long list costs linear time;
  // null: every pair is compared.
  HashFunc Hash = nullptr;
};

ItemList* NewList();
void Append(ItemList* list, void* item);
void InsertAfter(ItemList* list, ListNode* after, void* item);
void Remove(ItemList* list, ListNode* node);
void RemoveEqual(ItemList* list);
void Rewind(ItemList* list);
void* NextItem(ItemList* list);
bool AtEnd(const ItemList* list);
void Done(ItemList* list);

// A list whose items are all T: it hands them out as T and takes only T.
template <typename T>
struct ListOf : ItemList {
  static T* ItemOf(const ListNode* node) { return static_cast<T*>(node->Item); }
  T* FirstItem() const { return ItemOf(First); }
  T* LastItem() const { return ItemOf(Last); }
};

// Allocates an empty list of T, or ends the run by the out-of-memory stop; Done frees it.
template <typename T>
ListOf<T>* NewListOf() {
  return new (AllocBlock(sizeof(ListOf<T>))) ListOf<T>();
}
template <typename T>
void Append(ListOf<T>* list, T* item) {
  Append(static_cast<ItemList*>(list), static_cast<void*>(item));
}
// An item of another type is refused when the program is built.
template <typename T, typename U>
void Append(ListOf<T>* list, U* item) = delete;
