// The walk's side of the read-ahead: a search claims the place of the directory it starts for,
// takes what was read there or reads it itself, and is recorded so that its subdirectories are
// read ahead; what the walk has passed is dropped.
#include <cstring>
#include <mutex>
#include <new>

#include "platform/ahead/read_ahead.h"
#include "platform/ahead/tree.h"

using namespace ahead;

namespace {

// Who is told of the tops of masks (see WatchMaskTops); the run's thread's.
MaskTopWatch Watch;

// The place of a subdirectory's name among a walked node's, from where the walk stands.
bool PlaceOf(const AheadNode& node, std::string_view name, std::uint32_t& index) {
  for (std::uint32_t k = node.WalkedTo; k < node.Listing->SubdirCount; ++k) {
    if (SubdirName(node, k) == name) {
      index = k;
      return true;
    }
  }
  return false;
}

// The child of a node at a place, after dropping those whose keys come before it: the walk has
// passed them without entering.
AheadNode* ChildAt(AheadNode* node, const WalkOrderKey& place, AheadNode*& dead) {
  while (AheadNode* child = node->FirstChild) {
    if (!(child->Key < place)) return child->Key == place ? child : nullptr;
    Unlink(child);
    DropNode(child, dead);
  }
  return nullptr;
}

// Claims the place of a subdirectory the walk enters: what was read of it, or the promise that
// nothing will be. Under the lock.
AheadClaim ClaimPlace(AheadNode* parent, std::uint32_t index, std::unique_lock<std::mutex>& lock,
                      AheadNode*& dead) {
  parent->WalkedTo = index + 1;
  if (parent->Cursor <= index) parent->Cursor = index + 1;
  AheadClaim claim;
  claim.Parent = parent;
  claim.Index = index;
  // As deep as a key reaches, nothing was read ahead here, and the search is a root of its own.
  if (!parent->Key.HasChildKeys()) {
    claim.Recordable = !Ahead->Stopped && Ahead->RootCount < MaxRoots;
    return claim;
  }
  WalkOrderKey place = parent->Key.Child(index);
  AheadNode* child = ChildAt(parent, place, dead);
  while (child != nullptr && child->At == AheadNode::Stage::Reading) {
    // A long directory the walk would wait for: it judges entries of it beside the threads.
    if (HelpReadOf(child, lock)) {
      child = ChildAt(parent, place, dead);
      continue;
    }
    Ahead->WalkWaits = true;
    Ahead->ReadDone.wait(lock);
    Ahead->WalkWaits = false;
    child = ChildAt(parent, place, dead);
  }
  claim.Recordable = !Ahead->Stopped;
  if (child != nullptr) {
    child->At = AheadNode::Stage::Walked;
    Leave(NodeList::Ready, child);
    GiveBackRoom(child->Listing);
    claim.Ready = child;
  }
  WakeForRoom();
  return claim;
}

// A listing of no entries of its own that names the subdirectories a search the walk read
// itself may enter.
DirListing* NamesListing(const std::vector<std::string>& subdirs) {
  std::size_t bytes = 0;
  for (const std::string& s : subdirs) bytes += s.size() + 1;
  DirListing* listing = NewListing(subdirs.size(), subdirs.size(), bytes);
  if (listing == nullptr) return nullptr;
  std::size_t at = 0;
  for (const std::string& s : subdirs) {
    ListedEntry& e = *new (&listing->Entries[listing->Count]) ListedEntry;
    e.NameAt = static_cast<std::uint32_t>(at);
    e.NameLength = static_cast<std::uint16_t>(s.size());
    std::memcpy(listing->Names + at, s.c_str(), s.size() + 1);
    at += s.size() + 1;
    listing->Subdirs[listing->SubdirCount++] = listing->Count++;
  }
  return listing;
}

// Whether the walk's search at the top of a mask, with this descriptor, is open. Under the lock.
bool RootOpen(int rootFd) {
  for (int r = 0; r < Ahead->RootCount; ++r) {
    const DirListing* listing = Ahead->Roots[r]->Listing;
    if (listing != nullptr && listing->Fd == rootFd) return true;
  }
  return false;
}

// Drops all that is read ahead below the walk's own searches, which stay.
void DropAllAhead(AheadNode* node, AheadNode*& dead) {
  AheadNode* child = node->FirstChild;
  while (child != nullptr) {
    AheadNode* next = child->NextSibling;
    if (child->At == AheadNode::Stage::Walked) {
      DropAllAhead(child, dead);
    } else {
      Unlink(child);
      DropNode(child, dead);
    }
    child = next;
  }
}

}  // namespace

AheadClaim ClaimSearchAhead(AheadNode* parent, std::string_view name) {
  AheadClaim claim;
  if (Ahead == nullptr) return claim;
  AheadNode* dead = nullptr;
  {
    std::unique_lock<std::mutex> lock(Ahead->Lock);
    std::uint32_t index = 0;
    if (parent != nullptr && PlaceOf(*parent, name, index)) {
      claim = ClaimPlace(parent, index, lock, dead);
    } else {
      claim.Recordable = !Ahead->Stopped && Ahead->RootCount < MaxRoots;
    }
  }
  FreeAll(dead);
  return claim;
}

const DirListing& ClaimedListing(const AheadNode& node) {
  return *node.Listing;
}

namespace {

// Puts a node the walk read itself into the tree, below its parent or as a root; false when the
// read-ahead has stopped or has no room for one more root.
bool Record(AheadNode* node) {
  std::lock_guard<std::mutex> lock(Ahead->Lock);
  bool recorded = !Ahead->Stopped && Link(node);
  if (recorded) {
    Enter(NodeList::Startable, node);
    WakeForWork(node->Listing->SubdirCount);
  }
  return recorded;
}

// The parent a claimed search is recorded below: the claim's, unless that is as deep as a key
// reaches, where the search is a root of its own.
AheadNode* ParentFor(const AheadClaim& claim) {
  AheadNode* parent = claim.Parent;
  return parent != nullptr && parent->Key.HasChildKeys() ? parent : nullptr;
}

}  // namespace

AheadNode* RecordSearchAhead(const AheadClaim& claim, HostDirectoryStream* dir, int fd,
                             std::size_t dosLength, std::string_view pattern, std::uint8_t attrs,
                             const std::vector<std::string>& subdirs) {
  if (Ahead == nullptr || !claim.Recordable || subdirs.empty()) return nullptr;
  DirListing* listing = NamesListing(subdirs);
  AheadNode* parent = ParentFor(claim);
  WalkOrderKey key = parent != nullptr ? parent->Key.Child(claim.Index) : WalkOrderKey();
  AheadNode* node = NewNode(parent, key, dosLength, pattern, attrs);
  if (listing != nullptr && node != nullptr) {
    listing->Dir = dir;
    listing->Fd = fd;
    node->Listing = listing;
    node->At = AheadNode::Stage::Walked;
    if (Record(node)) {
      // The top of a mask: the large files below it are digested ahead from here, told outside
      // the lock, as their end is.
      if (claim.Parent == nullptr && Watch.Recorded != nullptr) {
        Watch.Recorded(fd, dosLength, pattern, attrs);
      }
      return node;
    }
  }
  // Not recorded: the directory stays the caller's.
  if (listing != nullptr) {
    listing->Dir = nullptr;
    listing->Fd = -1;
  }
  FreeListing(listing);
  if (node != nullptr) {
    node->Listing = nullptr;
    FreeNode(node);
  }
  return nullptr;
}

bool OfferListingAhead(DirListing* listing, int rootFd, std::string_view pattern,
                       std::uint8_t attrs) {
  if (Ahead == nullptr || pattern.size() > ShortString::MaxLength) return false;
  std::lock_guard<std::mutex> lock(Ahead->Lock);
  if (Ahead->Stopped || !RootOpen(rootFd) || Ahead->OfferedCount == MaxOffered ||
      Ahead->OfferedEntries + listing->Count > MaxOfferedEntries) {
    return false;
  }
  OfferedListing& o = Ahead->Offered[Ahead->OfferedCount];
  o.Listing = listing;
  o.RootFd = rootFd;
  o.Attrs = attrs;
  o.PatternLength = static_cast<std::uint8_t>(pattern.size());
  std::memcpy(o.Pattern, pattern.data(), pattern.size());
  Ahead->OfferedEntries += listing->Count;
  ++Ahead->OfferedCount;
  return true;
}

namespace {

// Frees listings taken out of the offers, outside the lock.
void FreeOffered(DirListing** listings, int count) {
  for (int i = 0; i < count; ++i) FreeListing(listings[i]);
}

}  // namespace

void CloseSearchAhead(AheadNode* node) {
  AheadNode* dead = nullptr;
  int rootFd = -1;
  DirListing* offered[MaxOffered];
  int offeredCount = 0;
  {
    std::lock_guard<std::mutex> lock(Ahead->Lock);
    DropChildren(node, dead);
    if (node->Linked && node->Parent == nullptr) {
      // A root, the top of a mask (or a search deeper than a key reaches, below which nothing
      // was offered): the large files ahead below it end with it, told outside the lock, and so
      // do the directories they offered.
      rootFd = node->Listing->Fd;
      offeredCount = TakeOffered(rootFd, offered);
    }
    Unlink(node);
    if (node->Pins > 0) {
      node->Orphaned = true;
    } else {
      node->NextFree = dead;
      dead = node;
    }
    WakeForRoom();
  }
  // Before the directory is closed: the large files ahead know the mask by its descriptor.
  if (rootFd >= 0 && Watch.Closed != nullptr) Watch.Closed(rootFd);
  FreeOffered(offered, offeredCount);
  FreeAll(dead);
}

bool ReleaseSearchesAhead() {
  if (Ahead == nullptr) return false;
  AheadNode* dead = nullptr;
  bool held = false;
  DirListing* offered[MaxOffered];
  int offeredCount = 0;
  {
    std::unique_lock<std::mutex> lock(Ahead->Lock);
    held = Ahead->Held > 0 || Ahead->Busy > 0;
    Ahead->Stopped = true;
    for (int r = 0; r < Ahead->RootCount; ++r) DropAllAhead(Ahead->Roots[r], dead);
    offeredCount = TakeOffered(-1, offered);
    held = held || offeredCount > 0;
    Ahead->WalkWaits = true;
    Ahead->ReadDone.wait(lock, [] { return Ahead->Busy == 0; });
    Ahead->WalkWaits = false;
  }
  FreeOffered(offered, offeredCount);
  FreeAll(dead);
  return held;
}

void WatchMaskTops(const MaskTopWatch& watch) {
  Watch = watch;
}
