/*
 * Checks the doubly linked item list: its links and count, its cursor, the removal of repeats and
 * the handing on of items. The fixture's items are addresses of local or member chars, so which of
 * two equal items stayed can be told by address. Tests change the list and then pass the expected
 * addresses to ExpectList, which walks the whole chain. RecordDispose, where installed, logs to
 * the file-wide Disposed, which SetUp clears. The remaining tests check accepted item types at
 * compile time and failed allocations in child processes.
 */
#include <gtest/gtest.h>

#include <type_traits>
#include <utility>
#include <vector>

#include "platform/posix/syscalls.h"
#include "report/item_list.h"

namespace {

// Walks First..Last and checks every link and the count against the expected items.
void ExpectList(const ItemList* list, const std::vector<void*>& items) {
  // A failed ASSERT leaves only this helper; the calling test runs on.
  ASSERT_EQ(list->Count, static_cast<std::int32_t>(items.size()));
  ASSERT_EQ(list->First == nullptr, list->Last == nullptr);
  if (list->First != nullptr) {
    EXPECT_EQ(list->First->Prev, nullptr);
  }
  const ListNode* previous = nullptr;
  std::size_t i = 0;
  for (const ListNode* node = list->First; node != nullptr; node = node->Next, ++i) {
    // Guards the items[i] read below, and also ends the walk if the links form a ring.
    ASSERT_LT(i, items.size()) << "more nodes than Count";
    EXPECT_EQ(node->Prev, previous) << "Prev link of node " << i;
    EXPECT_EQ(node->Item, items[i]) << "item of node " << i;
    previous = node;
  }
  EXPECT_EQ(i, items.size());
  // previous is the last node reached, or null for an empty list, so one check serves both.
  EXPECT_EQ(list->Last, previous);
}

// File-wide because the callback receives only the item, with no object to record into.
std::vector<void*> Disposed;
void RecordDispose(void** item) {
  Disposed.push_back(*item);
  *item = nullptr;
}

// Items are single characters; equal characters are repeats.
bool CharsDiffer(const void* earlier, const void* later) {
  // Compares the characters, not the addresses: a1 and a2 are repeats. False means equal.
  return *static_cast<const char*>(earlier) != *static_cast<const char*>(later);
}

class ItemListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Disposed.clear();
    list = NewList();
    list->Compare = CharsDiffer;
  }
  void TearDown() override {
    // A test that calls Done itself sets list to null, so that it isn't released twice.
    if (list != nullptr) Done(list);
  }
  // Appends every item, checking the list after each one.
  void Fill(const std::vector<void*>& items) {
    // Starts from the items already present, so Fill also works on a list that isn't empty.
    std::vector<void*> soFar;
    for (const ListNode* node = list->First; node != nullptr; node = node->Next) {
      soFar.push_back(node->Item);
    }
    for (void* item : items) {
      Append(list, item);
      soFar.push_back(item);
      ExpectList(list, soFar);
    }
  }
  ItemList* list = nullptr;
  char a1 = 'A', b1 = 'B', a2 = 'A', c1 = 'C', b2 = 'B';
};

TEST_F(ItemListTest, NewListIsEmptyAndAtEnd) {
  ExpectList(list, {});
  EXPECT_EQ(list->Cursor, nullptr);
  EXPECT_EQ(list->DisposeItem, nullptr);
  EXPECT_TRUE(AtEnd(list));
  Rewind(list);
  EXPECT_TRUE(AtEnd(list));
  EXPECT_EQ(NextItem(list), nullptr);
}

TEST_F(ItemListTest, AppendKeepsOrderAndLinks) {
  Fill({&a1, &b1, &a2, &c1, &b2});
}

TEST_F(ItemListTest, InsertAfterMiddleAndLast) {
  Fill({&a1, &c1});
  InsertAfter(list, list->First, &b1);
  ExpectList(list, {&a1, &b1, &c1});
  InsertAfter(list, list->Last, &b2);
  ExpectList(list, {&a1, &b1, &c1, &b2});
}

TEST_F(ItemListTest, RemoveOnlyFirstLastAndMiddle) {
  Fill({&a1});
  Remove(list, list->First);
  ExpectList(list, {});

  Fill({&a1, &b1, &c1, &b2});
  Remove(list, list->First);
  ExpectList(list, {&b1, &c1, &b2});
  Remove(list, list->Last);
  ExpectList(list, {&b1, &c1});
  // The list holds b1, c1; appending a2 turns c1 into a middle node.
  Fill({&a2});
  Remove(list, list->First->Next);
  ExpectList(list, {&b1, &a2});
  EXPECT_TRUE(Disposed.empty()) << "Remove must not hand items on";
}

TEST_F(ItemListTest, RemoveUnderCursorMovesCursorOn) {
  Fill({&a1, &b1, &c1});
  Rewind(list);
  // Delivering a1 has already moved the cursor to b1, the node removed next.
  EXPECT_EQ(NextItem(list), &a1);
  Remove(list, list->First->Next);  // the cursor's node, b1
  EXPECT_EQ(NextItem(list), &c1);
  Rewind(list);
  // This leaves a1 alone, with the rewound cursor on it; removing it must leave the cursor at the
  // end.
  Remove(list, list->Last);
  Remove(list, list->First);  // the cursor's node, the only one left
  ExpectList(list, {});
  EXPECT_TRUE(AtEnd(list));
}

TEST_F(ItemListTest, WalkDeliversEveryItemThenStaysAtEnd) {
  Fill({&a1, &b1});
  Rewind(list);
  EXPECT_FALSE(AtEnd(list));
  EXPECT_EQ(NextItem(list), &a1);
  EXPECT_EQ(NextItem(list), &b1);
  EXPECT_TRUE(AtEnd(list));
  EXPECT_EQ(NextItem(list), nullptr);
  EXPECT_EQ(NextItem(list), nullptr);
  EXPECT_TRUE(AtEnd(list));
  Rewind(list);
  EXPECT_EQ(NextItem(list), &a1);
}

TEST_F(ItemListTest, RemoveEqualKeepsFirstOfEachAndDisposesRepeatsInOrder) {
  list->DisposeItem = RecordDispose;
  Fill({&a1, &b1, &a2, &c1, &b2});
  RemoveEqual(list);
  ExpectList(list, {&a1, &b1, &c1});
  EXPECT_EQ(Disposed, (std::vector<void*>{&a2, &b2}));
}

// Without DisposeItem the repeats' nodes go and the items are left to their owner: here the
// test's own objects, which a release would not survive.
TEST_F(ItemListTest, RemoveEqualWithoutDisposeItemOnlyDropsNodes) {
  char a3 = 'A';
  // Two repeats in a row: the pass must still find a3 after dropping its neighbour a2.
  Fill({&a1, &a2, &a3});
  RemoveEqual(list);
  ExpectList(list, {&a1});
}

TEST_F(ItemListTest, RemoveEqualKeepsListsWithoutRepeatsWhole) {
  RemoveEqual(list);
  ExpectList(list, {});
  Fill({&a1});
  RemoveEqual(list);
  ExpectList(list, {&a1});
  Fill({&b1, &c1});
  RemoveEqual(list);
  ExpectList(list, {&a1, &b1, &c1});
}

TEST_F(ItemListTest, DoneHandsEveryItemOnFirstToLast) {
  list->DisposeItem = RecordDispose;
  Fill({&a1, &b1, &c1});
  Done(list);
  list = nullptr;
  EXPECT_EQ(Disposed, (std::vector<void*>{&a1, &b1, &c1}));
}

TEST_F(ItemListTest, DoneOnEmptyListAndWithoutDisposeItem) {
  list->DisposeItem = RecordDispose;
  Done(list);
  EXPECT_TRUE(Disposed.empty());
  list = NewList();
  Fill({&a1, &b1});
  Done(list);  // nodes and list freed, the test's own items left alone
  list = nullptr;
  EXPECT_TRUE(Disposed.empty());
}

// Whether Append(L, I) is a call the program may make.
template <typename L, typename I, typename = void>
struct Appends : std::false_type {};
// Chosen only when the Append call compiles; otherwise substitution fails quietly and the false
// primary template stands.
template <typename L, typename I>
struct Appends<L, I, std::void_t<decltype(Append(std::declval<L>(), std::declval<I>()))>>
    : std::true_type {};

TEST(TypedListTest, TakesOnlyItsOwnType) {
  static_assert(Appends<ItemList*, int*>::value, "an untyped list takes any item");
  static_assert(Appends<ListOf<char>*, char*>::value, "a typed list takes its own type");
  static_assert(!Appends<ListOf<char>*, int*>::value, "and no other");
  ListOf<char>* typed = NewListOf<char>();
  char x = 'x';
  Append(typed, &x);
  EXPECT_EQ(typed->FirstItem(), &x);
  EXPECT_EQ(typed->LastItem(), &x);
  EXPECT_EQ(ListOf<char>::ItemOf(typed->First), &x);
  Done(typed);
}

void* NoMemory(std::size_t) {
  return nullptr;
}

TEST(ItemListDeathTest, AllocationFailureIsTheOutOfMemoryStop) {
  // The statement runs in a child process, so the replaced Sys.Malloc never reaches this one. The
  // empty pattern accepts any error output.
  EXPECT_EXIT(
      {
        Sys.Malloc = NoMemory;
        NewList();
      },
      ::testing::ExitedWithCode(203), "");
  // Made while allocation still works, so that in the child only Append can fail.
  ItemList* list = NewList();
  EXPECT_EXIT(
      {
        Sys.Malloc = NoMemory;
        Append(list, nullptr);
      },
      ::testing::ExitedWithCode(203), "");
  Done(list);
}

}  // namespace
