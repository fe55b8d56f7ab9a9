#include "platform/posix/search_ahead.h"

#include <fcntl.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/platform.h"
#include "platform/posix/syscalls.h"

struct AheadNode {
  enum class Stage { Reading, Ready, Walked };
  Stage At = Stage::Reading;
  AheadNode* Parent = nullptr;
  AheadNode* FirstChild = nullptr;  // the subdirectories started or walked, in their order
  AheadNode* NextSibling = nullptr;
  AheadNode* NextFree = nullptr;  // on a list of nodes to free once the lock is let go
  AheadNode* ReadFrom = nullptr;  // while read: the parent it is opened from, pinned
  std::uint32_t Index = 0;        // its place among the parent's subdirectories
  bool Dropped = false;           // the walk has passed it while it was read: its reader frees it
  bool Orphaned = false;          // no longer wanted, but a reader still opens from its descriptor
  bool Done = false;              // nothing below it is left to start
  int Pins = 0;                   // readers opening a subdirectory from its descriptor now
  std::atomic<bool> Cancelled{false};
  DirListing* Listing = nullptr;  // the entries (Ready, Walked) and the open directory
  std::uint32_t Cursor = 0;       // the subdirectories before it are started or passed
  std::uint32_t WalkedTo = 0;     // the walk has entered or passed those before it
  std::size_t DosLength = 0;      // the length of the directory's view path, with its backslash
  std::uint8_t Attrs = 0;
  std::uint8_t PatternLength = 0;
  char Pattern[ShortString::MaxLength];
};

namespace {

// Most directories read ahead and not yet the walk's (each holds one descriptor), and most
// entries and bytes of listings they hold.
constexpr int MaxDirectories = 64;
constexpr std::size_t MaxEntries = 256 * 1024;
constexpr std::size_t MaxBytes = std::size_t{32} << 20;
// Threads that wait for room are woken once this many directories are free again: waking one
// costs the walk more than reading a small directory, and a thread woken reads several.
constexpr int RefillBatch = MaxDirectories / 4;
// Most searches that start with no parent the read-ahead knows, open at once.
constexpr int MaxRoots = 16;
// Most long reads shared at once: one per thread.
constexpr int MaxShared = 16;

// A long read whose entries other threads help to judge, and those inside it now; it lives on
// the stack of the thread that reads it, which waits for its helpers to leave.
struct SharedRead {
  ListingRead* Read = nullptr;
  int Helpers = 0;
};

// The read-ahead's state; one lock guards all of it.
struct Ahead {
  std::mutex Lock;
  std::condition_variable WorkReady;  // a job to start
  std::condition_variable RoomFreed;  // room for one more directory
  std::condition_variable ReadDone;   // a directory read, or a thread out of its job
  std::condition_variable HelpDone;   // a thread out of a read it helped with
  bool Stopped = false;               // descriptors ran out: nothing more is read ahead
  AheadNode* Roots[MaxRoots] = {};    // the searches recorded with no parent, outermost first
  int RootCount = 0;
  int Held = 0;  // directories being read or read, not the walk's
  int Busy = 0;  // threads inside a job
  std::size_t EntriesHeld = 0;
  std::size_t BytesHeld = 0;
  int WaitingForWork = 0;
  int WaitingForRoom = 0;
  SharedRead* Shared[MaxShared] = {};  // the long reads being read, with chunks left or not
  int SharedCount = 0;
  bool WalkWaits = false;
};

Ahead* Readers = nullptr;

std::string_view PatternOf(const AheadNode& node) {
  return std::string_view(node.Pattern, node.PatternLength);
}

// The name of subdirectory k of a node that has a listing.
std::string_view SubdirName(const AheadNode& node, std::uint32_t k) {
  const DirListing& l = *node.Listing;
  return ListedName(l, l.Entries[l.Subdirs[k]]);
}

// A node for a directory below parent (null: a root), with the parent's pattern and attributes;
// null when the heap has no room.
AheadNode* NewNode(AheadNode* parent, std::uint32_t index, std::size_t dosLength,
                   std::string_view pattern, std::uint8_t attrs) {
  void* block = TryAllocBlock(sizeof(AheadNode));
  if (block == nullptr) return nullptr;
  auto* node = new (block) AheadNode;
  node->Parent = parent;
  node->Index = index;
  node->DosLength = dosLength;
  node->Attrs = attrs;
  node->PatternLength = static_cast<std::uint8_t>(pattern.size());
  std::memcpy(node->Pattern, pattern.data(), pattern.size());
  return node;
}

void FreeNode(AheadNode* node) {
  FreeListing(node->Listing);
  node->~AheadNode();
  FreeBlock(node);
}

// Frees the nodes of a list, outside the lock.
void FreeAll(AheadNode* list) {
  while (AheadNode* node = list) {
    list = node->NextFree;
    FreeNode(node);
  }
}

void WakeWalk();

// Frees the nodes of a list on a thread of the read-ahead, counted busy until their descriptors
// are closed, so that a walk out of descriptors waits for them. Called and returns under the lock.
void FreeOutsideLock(AheadNode* dead, std::unique_lock<std::mutex>& lock) {
  if (dead == nullptr) return;
  ++Readers->Busy;
  lock.unlock();
  FreeAll(dead);
  lock.lock();
  --Readers->Busy;
  WakeWalk();
}

// Links a node among its parent's children, in the order of their places.
void Link(AheadNode* node) {
  AheadNode** at = &node->Parent->FirstChild;
  while (*at != nullptr && (*at)->Index < node->Index) at = &(*at)->NextSibling;
  node->NextSibling = *at;
  *at = node;
}

void Unlink(AheadNode* node) {
  AheadNode** at = &node->Parent->FirstChild;
  while (*at != node) at = &(*at)->NextSibling;
  *at = node->NextSibling;
  node->NextSibling = nullptr;
  node->Parent = nullptr;
}

// Says that a node and those above it may have something to start again.
void Undone(AheadNode* node) {
  for (; node != nullptr && node->Done; node = node->Parent) node->Done = false;
}

// Gives back what a directory read ahead takes of the bounds, once it is no longer held.
void GiveBackRoom(const DirListing* listing) {
  --Readers->Held;
  if (listing == nullptr) return;
  Readers->EntriesHeld -= listing->Count;
  Readers->BytesHeld -= listing->Bytes;
}

void DropNode(AheadNode* node, AheadNode*& dead);

// Drops everything read or being read below a node.
void DropChildren(AheadNode* node, AheadNode*& dead) {
  while (AheadNode* child = node->FirstChild) {
    Unlink(child);
    DropNode(child, dead);
  }
}

// Drops a node the walk no longer wants, with all below it, onto the dead list: its reader frees
// one being read, and the last reader to open from one frees it. One of the walk's own searches
// stays the walk's.
void DropNode(AheadNode* node, AheadNode*& dead) {
  if (node->At == AheadNode::Stage::Walked) return;
  DropChildren(node, dead);
  node->Cancelled.store(true, std::memory_order_relaxed);
  if (node->At == AheadNode::Stage::Reading) {
    node->Dropped = true;
    return;
  }
  GiveBackRoom(node->Listing);
  if (node->Pins > 0) {
    node->Orphaned = true;
    return;
  }
  node->NextFree = dead;
  dead = node;
}

// Whether the mask of a subdirectory keeps the whole pattern: a mask cut at 255 characters is
// another search, which nothing read ahead stands for.
bool Fits(const AheadNode& node, std::uint32_t k) {
  return node.DosLength + SubdirName(node, k).size() + 1 + node.PatternLength <=
         static_cast<std::size_t>(ShortString::MaxLength);
}

// The first subdirectory, in the walk's order, that is neither read nor passed, and the last
// directory read ahead after it, which gives its room to it when the bounds are reached.
struct Frontier {
  AheadNode* JobParent = nullptr;
  std::uint32_t JobIndex = 0;
  AheadNode* LastReady = nullptr;
  bool WantLast = false;  // whether to go on past the job for the last directory read
};

// Surveys the nodes below one that has a listing, in the walk's order: those below its started
// children come before its next subdirectory. A node found with nothing left below is marked so.
void Survey(AheadNode* node, Frontier& f) {
  bool done = true;
  for (AheadNode* c = node->FirstChild; c != nullptr; c = c->NextSibling) {
    if (c->At == AheadNode::Stage::Reading) {
      done = false;
      continue;
    }
    if (f.JobParent != nullptr && c->At == AheadNode::Stage::Ready) f.LastReady = c;
    if (!c->Done || f.JobParent != nullptr) Survey(c, f);
    done = done && c->Done;
    if (f.JobParent != nullptr && !f.WantLast) return;
  }
  if (f.JobParent != nullptr) return;
  std::uint32_t count = node->Listing->SubdirCount;
  while (node->Cursor < count && !Fits(*node, node->Cursor)) ++node->Cursor;
  if (node->Cursor == count) {
    node->Done = done;
    return;
  }
  f.JobParent = node;
  f.JobIndex = node->Cursor;
}

// Whether the bounds leave room for one more directory.
bool RoomForOneMore() {
  return Readers->Held < MaxDirectories && Readers->EntriesHeld < MaxEntries &&
         Readers->BytesHeld < MaxBytes;
}

// Wakes up to n threads that wait for a job, and one that waits for room, which may now give a
// directory further ahead to it.
void WakeForWork(std::uint32_t n) {
  for (int woken = 0; static_cast<std::uint32_t>(woken) < n && woken < Readers->WaitingForWork;
       ++woken) {
    Readers->WorkReady.notify_one();
  }
  if (Readers->WaitingForRoom > 0) Readers->RoomFreed.notify_one();
}

// Wakes a thread that waits for room, when there is room for a batch.
void WakeForRoom() {
  if (Readers->WaitingForRoom > 0 && Readers->Held + RefillBatch <= MaxDirectories &&
      Readers->EntriesHeld < MaxEntries / 2 && Readers->BytesHeld < MaxBytes / 2) {
    Readers->RoomFreed.notify_one();
  }
}

// Wakes the walk when it waits for a directory being read, or for the threads to let go.
void WakeWalk() {
  if (Readers->WalkWaits) Readers->ReadDone.notify_all();
}

// Gives the room of a directory read ahead of a job to that job, which the walk needs first: the
// directory is read again when its turn comes. Only the last started child of its parent can.
bool Evict(AheadNode* node, AheadNode*& dead) {
  AheadNode* parent = node != nullptr ? node->Parent : nullptr;
  if (parent == nullptr || parent->Cursor != node->Index + 1) return false;
  parent->Cursor = node->Index;
  Undone(parent);
  Unlink(node);
  DropNode(node, dead);
  return true;
}

// Starts the next job: a node being read below its pinned parent; null, with full telling
// whether for want of room, when there is none. Under the lock.
AheadNode* StartJob(bool& full, AheadNode*& dead) {
  full = false;
  while (!Readers->Stopped) {
    Frontier f;
    f.WantLast = !RoomForOneMore();
    // The innermost root's directories come first: the walk finishes them before it goes on
    // with those of the roots outside it.
    for (int r = Readers->RootCount - 1; r >= 0 && (f.JobParent == nullptr || f.WantLast); --r) {
      Survey(Readers->Roots[r], f);
    }
    if (f.JobParent == nullptr) return nullptr;
    if (f.WantLast) {
      if (Evict(f.LastReady, dead)) continue;
      full = true;
      return nullptr;
    }
    AheadNode* parent = f.JobParent;
    parent->Cursor = f.JobIndex + 1;
    std::string_view name = SubdirName(*parent, f.JobIndex);
    AheadNode* node = NewNode(parent, f.JobIndex, parent->DosLength + name.size() + 1,
                              PatternOf(*parent), parent->Attrs);
    if (node == nullptr) continue;  // the walk reads this one itself
    Link(node);
    ++Readers->Held;
    ++Readers->Busy;
    ++parent->Pins;
    node->ReadFrom = parent;
    return node;
  }
  return nullptr;
}

// Lets go of a parent after a job below it; it goes on the dead list when it was dropped meanwhile.
void Unpin(AheadNode* parent, AheadNode*& dead) {
  if (--parent->Pins > 0 || !parent->Orphaned) return;
  parent->NextFree = dead;
  dead = parent;
}

// Keeps a listing read ahead when the walk still wants it and the bounds have room for it.
bool Keep(AheadNode* node, DirListing* listing) {
  if (listing == nullptr || node->Dropped || Readers->Stopped ||
      Readers->EntriesHeld + listing->Count > MaxEntries ||
      Readers->BytesHeld + listing->Bytes > MaxBytes) {
    return false;
  }
  Readers->EntriesHeld += listing->Count;
  Readers->BytesHeld += listing->Bytes;
  node->Listing = listing;
  node->At = AheadNode::Stage::Ready;
  Undone(node->Parent);
  return true;
}

// Offers a long read to the threads that wait, which help judge its entries. Under the lock.
bool ShareRead(SharedRead& shared) {
  if (Readers->SharedCount == MaxShared) return false;
  Readers->Shared[Readers->SharedCount++] = &shared;
  if (Readers->WaitingForWork > 0) Readers->WorkReady.notify_all();
  if (Readers->WaitingForRoom > 0) Readers->RoomFreed.notify_all();
  return true;
}

// Takes a long read back once its chunks are all taken, and waits until its helpers have left
// it. Under the lock.
void WithdrawRead(SharedRead& shared, std::unique_lock<std::mutex>& lock) {
  int at = 0;
  while (Readers->Shared[at] != &shared) ++at;
  for (int s = at + 1; s < Readers->SharedCount; ++s) Readers->Shared[s - 1] = Readers->Shared[s];
  --Readers->SharedCount;
  Readers->HelpDone.wait(lock, [&shared] { return shared.Helpers == 0; });
}

// Reads a directory opened ahead into its listing, sharing the judging of its entries with the
// threads that wait when they are many. Called and returns under the lock.
DirListing* ReadShared(int fd, AheadNode* node, ListingScratch& scratch,
                       std::unique_lock<std::mutex>& lock) {
  ListingLimits limits;
  limits.Entries = MaxEntries - Readers->EntriesHeld;
  limits.NameBytes = MaxBytes - Readers->BytesHeld;
  lock.unlock();
  ListingRead read(scratch, node->Cancelled);
  bool named = read.ReadNames(fd, PatternOf(*node), node->Attrs, limits);
  SharedRead shared;
  shared.Read = &read;
  bool sharing = false;
  if (named && read.Long()) {
    lock.lock();
    sharing = ShareRead(shared);
    lock.unlock();
  }
  while (read.JudgeChunk()) {
  }
  if (sharing) {
    lock.lock();
    WithdrawRead(shared, lock);
    lock.unlock();
  }
  DirListing* listing = read.Finish();
  lock.lock();
  return listing;
}

// Reads one started directory: the open from its parent's descriptor, which stays pinned to the
// end, then its listing. Failures only drop it. Called and returns under the lock.
void RunJob(AheadNode* node, ListingScratch& scratch, std::unique_lock<std::mutex>& lock) {
  AheadNode* parent = node->ReadFrom;
  const char* name = SubdirName(*parent, node->Index).data();
  lock.unlock();
  int fd =
      Sys.OpenAt(parent->Listing->Fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  lock.lock();
  DirListing* listing = fd >= 0 ? ReadShared(fd, node, scratch, lock) : nullptr;
  AheadNode* dead = nullptr;
  Unpin(parent, dead);
  if (Keep(node, listing)) {
    // This thread takes the next job itself; the others are woken for the rest.
    if (listing->SubdirCount > 1) WakeForWork(listing->SubdirCount - 1);
  } else {
    if (!node->Dropped) Unlink(node);
    GiveBackRoom(nullptr);
    node->Listing = listing;
    node->NextFree = dead;
    dead = node;
  }
  FreeOutsideLock(dead, lock);
  --Readers->Busy;
  WakeWalk();
}

// A long read another thread shares whose chunks are not all taken, or null. Under the lock.
SharedRead* ReadToHelp() {
  for (int s = 0; s < Readers->SharedCount; ++s) {
    if (Readers->Shared[s]->Read->ChunksLeft()) return Readers->Shared[s];
  }
  return nullptr;
}

// Helps judge the entries of a long read until no chunk is left. Called and returns under the
// lock; counted busy, for it asks the host from the read's descriptor.
void Help(SharedRead& shared, std::unique_lock<std::mutex>& lock) {
  ++shared.Helpers;
  ++Readers->Busy;
  lock.unlock();
  while (shared.Read->JudgeChunk()) {
  }
  lock.lock();
  --Readers->Busy;
  if (--shared.Helpers == 0) Readers->HelpDone.notify_all();
  WakeWalk();
}

// A thread of the read-ahead: reads the next directory in the walk's order whenever the bounds
// leave room, for as long as the process lives.
void ReadAheadLoop(void*) {
  ListingScratch scratch;
  std::unique_lock<std::mutex> lock(Readers->Lock);
  for (;;) {
    if (SharedRead* shared = ReadToHelp()) {
      Help(*shared, lock);
      continue;
    }
    bool full = false;
    AheadNode* dead = nullptr;
    AheadNode* node = StartJob(full, dead);
    FreeOutsideLock(dead, lock);
    if (node != nullptr) {
      RunJob(node, scratch, lock);
      continue;
    }
    int& waiting = full ? Readers->WaitingForRoom : Readers->WaitingForWork;
    ++waiting;
    (full ? Readers->RoomFreed : Readers->WorkReady).wait(lock);
    --waiting;
  }
}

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

// The child of a node at a place, after dropping those the walk has passed without entering.
AheadNode* ChildAt(AheadNode* node, std::uint32_t index, AheadNode*& dead) {
  while (AheadNode* child = node->FirstChild) {
    if (child->Index >= index) return child->Index == index ? child : nullptr;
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
  AheadNode* child = ChildAt(parent, index, dead);
  while (child != nullptr && child->At == AheadNode::Stage::Reading) {
    Readers->WalkWaits = true;
    Readers->ReadDone.wait(lock);
    Readers->WalkWaits = false;
    child = ChildAt(parent, index, dead);
  }
  AheadClaim claim;
  claim.Parent = parent;
  claim.Index = index;
  claim.Recordable = !Readers->Stopped;
  if (child != nullptr) {
    child->At = AheadNode::Stage::Walked;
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

// Takes a search with no parent among the roots, innermost last.
bool AddRoot(AheadNode* node) {
  if (Readers->RootCount == MaxRoots) return false;
  Readers->Roots[Readers->RootCount++] = node;
  return true;
}

void RemoveRoot(AheadNode* node) {
  for (int r = 0; r < Readers->RootCount; ++r) {
    if (Readers->Roots[r] != node) continue;
    for (int s = r + 1; s < Readers->RootCount; ++s) Readers->Roots[s - 1] = Readers->Roots[s];
    --Readers->RootCount;
    return;
  }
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

void SetSearchAhead(int threads) {
  if (Readers != nullptr || threads <= 0) return;
  void* block = TryAllocBlock(sizeof(Ahead));
  if (block == nullptr) return;
  auto* readers = new (block) Ahead;
  Readers = readers;
  int started = 0;
  while (started < threads && StartWorkerThread(ReadAheadLoop, nullptr)) ++started;
  if (started > 0) return;
  // The host refused every thread: the walk reads as it always has.
  Readers = nullptr;
  readers->~Ahead();
  FreeBlock(readers);
}

AheadClaim ClaimSearchAhead(AheadNode* parent, std::string_view name) {
  AheadClaim claim;
  if (Readers == nullptr) return claim;
  AheadNode* dead = nullptr;
  {
    std::unique_lock<std::mutex> lock(Readers->Lock);
    std::uint32_t index = 0;
    if (parent != nullptr && PlaceOf(*parent, name, index)) {
      claim = ClaimPlace(parent, index, lock, dead);
    } else {
      claim.Recordable = !Readers->Stopped && Readers->RootCount < MaxRoots;
    }
  }
  FreeAll(dead);
  return claim;
}

const DirListing& ClaimedListing(const AheadNode& node) {
  return *node.Listing;
}

AheadNode* RecordSearchAhead(const AheadClaim& claim, DIR* dir, std::size_t dosLength,
                             std::string_view pattern, std::uint8_t attrs,
                             const std::vector<std::string>& subdirs) {
  if (Readers == nullptr || !claim.Recordable || subdirs.empty()) return nullptr;
  DirListing* listing = NamesListing(subdirs);
  AheadNode* node = NewNode(claim.Parent, claim.Index, dosLength, pattern, attrs);
  if (listing != nullptr && node != nullptr) {
    listing->Dir = dir;
    listing->Fd = dirfd(dir);
    node->Listing = listing;
    node->At = AheadNode::Stage::Walked;
    std::lock_guard<std::mutex> lock(Readers->Lock);
    bool recorded = false;
    if (Readers->Stopped) {
      recorded = false;
    } else if (claim.Parent != nullptr) {
      Link(node);
      Undone(claim.Parent);
      recorded = true;
    } else {
      recorded = AddRoot(node);
    }
    if (recorded) {
      WakeForWork(listing->SubdirCount);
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

void CloseSearchAhead(AheadNode* node) {
  AheadNode* dead = nullptr;
  {
    std::lock_guard<std::mutex> lock(Readers->Lock);
    DropChildren(node, dead);
    if (node->Parent != nullptr) {
      Unlink(node);
    } else {
      RemoveRoot(node);
    }
    if (node->Pins > 0) {
      node->Orphaned = true;
    } else {
      node->NextFree = dead;
      dead = node;
    }
    WakeForRoom();
  }
  FreeAll(dead);
}

bool ReleaseSearchesAhead() {
  if (Readers == nullptr) return false;
  AheadNode* dead = nullptr;
  bool held = false;
  {
    std::unique_lock<std::mutex> lock(Readers->Lock);
    held = Readers->Held > 0 || Readers->Busy > 0;
    Readers->Stopped = true;
    for (int r = 0; r < Readers->RootCount; ++r) DropAllAhead(Readers->Roots[r], dead);
    Readers->WalkWaits = true;
    Readers->ReadDone.wait(lock, [] { return Readers->Busy == 0; });
    Readers->WalkWaits = false;
  }
  FreeAll(dead);
  return held;
}
