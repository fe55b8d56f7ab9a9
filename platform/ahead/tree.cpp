// The read-ahead's tree in the walk's order: its nodes, their bounds and what is dropped.
#include "platform/ahead/tree.h"

#include <cstring>
#include <new>

namespace ahead {

// Keeps the tree links, the two lists and the held counts in step; the functions that touch Ahead
// take no lock themselves, so the caller holds Ahead->Lock. A node is dropped by Unlink and then
// DropNode, since DropNode leaves the node's own links to its parent alone. Nodes that can be
// freed collect through NextFree on the caller's dead list, which goes to FreeAll once the lock is
// released.
ReadAhead* Ahead = nullptr;

std::string_view PatternOf(const AheadNode& node) {
  return std::string_view(node.Pattern, node.PatternLength);
}

std::string_view SubdirName(const AheadNode& node, std::uint32_t k) {
  const DirListing& l = *node.Listing;
  return ListedName(l, l.Entries[l.Subdirs[k]]);
}

AheadNode* NewNode(AheadNode* parent, const WalkOrderKey& key, std::size_t dosLength,
                   std::string_view pattern, std::uint8_t attrs) {
  void* block = TryAllocBlock(sizeof(AheadNode));
  if (block == nullptr) return nullptr;
  auto* node = new (block) AheadNode;
  node->Parent = parent;
  node->Key = key;
  node->DosLength = dosLength;
  node->Attrs = attrs;
  node->PatternLength = static_cast<std::uint8_t>(pattern.size());
  // The pattern must fit in ShortString::MaxLength bytes; no terminator is stored, so PatternOf
  // relies on PatternLength.
  std::memcpy(node->Pattern, pattern.data(), pattern.size());
  return node;
}

void FreeNode(AheadNode* node) {
  FreeListing(node->Listing);
  node->~AheadNode();
  FreeBlock(node);
}

void FreeAll(AheadNode* list) {
  while (AheadNode* node = list) {
    list = node->NextFree;
    FreeNode(node);
  }
}

namespace {

// Takes a root among the roots, innermost last; false when they are full.
bool AddRoot(AheadNode* node) {
  if (Ahead->RootCount == MaxRoots) return false;
  // Numbers fall from UINT64_MAX, so a second root gets UINT64_MAX - 1 and sorts before the first.
  node->Key = WalkOrderKey::Root(Ahead->NextRootNumber--);
  Ahead->Roots[Ahead->RootCount++] = node;
  return true;
}

void RemoveRoot(AheadNode* node) {
  int r = 0;
  while (r < Ahead->RootCount && Ahead->Roots[r] != node) ++r;
  if (r == Ahead->RootCount) return;
  for (int s = r + 1; s < Ahead->RootCount; ++s) Ahead->Roots[s - 1] = Ahead->Roots[s];
  --Ahead->RootCount;
}

}  // namespace

bool Link(AheadNode* node) {
  if (node->Parent == nullptr) {
    if (!AddRoot(node)) return false;
  } else {
    // Holding the address of the link makes inserting at the head the same as further on. ChildAt
    // relies on this ascending order to stop early.
    AheadNode** at = &node->Parent->FirstChild;
    while (*at != nullptr && (*at)->Key < node->Key) at = &(*at)->NextSibling;
    node->NextSibling = *at;
    *at = node;
  }
  node->Linked = true;
  return true;
}

void Unlink(AheadNode* node) {
  if (!node->Linked) return;
  // A child's Parent is cleared below, after which it looks like a root; Linked is what makes a
  // second call return early.
  node->Linked = false;
  if (node->Parent == nullptr) {
    RemoveRoot(node);
  } else {
    AheadNode** at = &node->Parent->FirstChild;
    while (*at != node) at = &(*at)->NextSibling;
    *at = node->NextSibling;
    node->NextSibling = nullptr;
    node->Parent = nullptr;
  }
  Leave(NodeList::Startable, node);
  Leave(NodeList::Ready, node);
}

void Enter(NodeList list, AheadNode* node) {
  auto i = static_cast<int>(list);
  ListPlace& at = node->On[i];
  if (at.On) return;
  at.On = true;
  at.Prev = nullptr;
  at.Next = Ahead->Lists[i];
  if (at.Next != nullptr) at.Next->On[i].Prev = node;
  Ahead->Lists[i] = node;
}

void Leave(NodeList list, AheadNode* node) {
  auto i = static_cast<int>(list);
  ListPlace& at = node->On[i];
  if (!at.On) return;
  (at.Prev != nullptr ? at.Prev->On[i].Next : Ahead->Lists[i]) = at.Next;
  if (at.Next != nullptr) at.Next->On[i].Prev = at.Prev;
  at = ListPlace();
}

AheadNode* First(NodeList list) {
  return Ahead->Lists[static_cast<int>(list)];
}

AheadNode* Next(NodeList list, const AheadNode* node) {
  return node->On[static_cast<int>(list)].Next;
}

void GiveBackRoom(const DirListing* listing) {
  --Ahead->Held;
  if (listing == nullptr) return;
  Ahead->EntriesHeld -= listing->Count;
  Ahead->BytesHeld -= listing->Bytes;
}

void DropChildren(AheadNode* node, AheadNode*& dead) {
  while (AheadNode* child = node->FirstChild) {
    Unlink(child);
    DropNode(child, dead);
  }
}

void DropNode(AheadNode* node, AheadNode*& dead) {
  // Children go before the stage is tested, so they are dropped even below a Walked node, which
  // itself stays.
  DropChildren(node, dead);
  if (node->At == AheadNode::Stage::Walked) return;
  node->Cancelled.store(true, std::memory_order_relaxed);
  if (node->At == AheadNode::Stage::Reading) {
    node->Dropped = true;
    return;
  }
  // A pinned node gives its room back now too, though its memory and descriptor stay until the
  // last reader leaves.
  GiveBackRoom(node->Listing);
  if (node->Pins > 0) {
    node->Orphaned = true;
    return;
  }
  node->NextFree = dead;
  dead = node;
}

bool RoomForOneMore() {
  // Tests what is held now, not the size of the next listing: 262,143 entries held still leaves
  // room.
  return Ahead->Held < MaxDirectories && Ahead->EntriesHeld < MaxEntries &&
         Ahead->BytesHeld < MaxBytes;
}

void WakeForWork(std::uint32_t n) {
  for (int woken = 0; static_cast<std::uint32_t>(woken) < n && woken < Ahead->WaitingForWork;
       ++woken) {
    Ahead->WorkReady.notify_one();
  }
  if (Ahead->WaitingForRoom > 0) Ahead->RoomFreed.notify_one();
}

void WakeForRoom() {
  // With a batch of 16, this needs at most 48 directories held, and entries and bytes each below
  // half their bound.
  if (Ahead->WaitingForRoom > 0 && Ahead->Held + RefillBatch <= MaxDirectories &&
      Ahead->EntriesHeld < MaxEntries / 2 && Ahead->BytesHeld < MaxBytes / 2) {
    Ahead->RoomFreed.notify_one();
  }
}

int TakeOffered(int rootFd, DirListing** listings) {
  int taken = 0;
  int kept = 0;
  for (int i = 0; i < Ahead->OfferedCount; ++i) {
    OfferedListing& o = Ahead->Offered[i];
    if (rootFd == -1 || o.RootFd == rootFd) {
      Ahead->OfferedEntries -= o.Listing->Count;
      listings[taken++] = o.Listing;
    } else {
      // kept never passes i, so closing the gaps overwrites only slots already examined and keeps
      // the order of the rest.
      Ahead->Offered[kept++] = o;
    }
  }
  Ahead->OfferedCount = kept;
  return taken;
}

void WakeWalk() {
  if (Ahead->WalkWaits) Ahead->ReadDone.notify_all();
}

}  // namespace ahead
