// The read-ahead's threads: each reads the next directory in the walk's order whenever the bounds
// leave room, and helps with a long one another thread reads.
#include <mutex>

#include "platform/ahead/tree.h"
#include "platform/platform.h"

using namespace ahead;

namespace {

// Whether the mask of a subdirectory keeps the whole pattern: a mask cut at 255 characters is
// another search, which nothing read ahead stands for.
bool Fits(const AheadNode& node, std::uint32_t k) {
  return node.DosLength + SubdirName(node, k).size() + 1 + node.PatternLength <=
         static_cast<std::size_t>(ShortString::MaxLength);
}

// Moves a node's cursor past the subdirectories nothing is read ahead for, and gives whether one
// is left to start; one as deep as a key reaches has none at all.
bool NextToStart(AheadNode& node) {
  if (!node.Key.HasChildKeys()) return false;
  std::uint32_t count = node.Listing->SubdirCount;
  while (node.Cursor < count && !Fits(node, node.Cursor)) ++node.Cursor;
  return node.Cursor < count;
}

// The next job: the first subdirectory in the walk's order neither started nor passed, its key in
// job, and the node it is below; null when there is none. A node's cursor comes after everything
// read below it, so the job is the cursor whose key comes first. The nodes found with nothing left
// go off the list. Under the lock.
AheadNode* ChooseJob(WalkOrderKey& job) {
  AheadNode* parent = nullptr;
  AheadNode* next = nullptr;
  for (AheadNode* node = First(NodeList::Startable); node != nullptr; node = next) {
    next = Next(NodeList::Startable, node);
    if (!NextToStart(*node)) {
      Leave(NodeList::Startable, node);
      continue;
    }
    WalkOrderKey key = node->Key.Child(node->Cursor);
    if (parent == nullptr || key < job) {
      parent = node;
      job = key;
    }
  }
  return parent;
}

// The directory held ahead that comes last in the walk's order, or null. Under the lock.
AheadNode* LastReady() {
  AheadNode* last = nullptr;
  for (AheadNode* node = First(NodeList::Ready); node != nullptr;
       node = Next(NodeList::Ready, node)) {
    if (last == nullptr || last->Key < node->Key) last = node;
  }
  return last;
}

// Gives the room of a directory read ahead to a job the walk needs first: the directory is read
// again when its turn comes. Only the last started child of its parent can, for the parent's
// cursor moves back over it alone.
bool Evict(AheadNode* node, AheadNode*& dead) {
  AheadNode* parent = node->Parent;
  if (parent->Cursor != node->Key.Index() + 1) return false;
  parent->Cursor = node->Key.Index();
  Enter(NodeList::Startable, parent);
  Unlink(node);
  DropNode(node, dead);
  return true;
}

// Starts the next job: a node being read below its pinned parent; null, with full telling
// whether for want of room, when there is none. Under the lock.
AheadNode* StartJob(bool& full, AheadNode*& dead) {
  full = false;
  while (!Ahead->Stopped) {
    WalkOrderKey job;
    AheadNode* parent = ChooseJob(job);
    if (parent == nullptr) return nullptr;
    if (!RoomForOneMore()) {
      // The last directory held gives its room to the job, which the walk needs first.
      AheadNode* last = LastReady();
      if (last != nullptr && job < last->Key && Evict(last, dead)) continue;
      full = true;
      return nullptr;
    }
    std::uint32_t index = job.Index();
    parent->Cursor = index + 1;
    std::string_view name = SubdirName(*parent, index);
    AheadNode* node = NewNode(parent, job, parent->DosLength + name.size() + 1, PatternOf(*parent),
                              parent->Attrs);
    if (node == nullptr) continue;  // the walk reads this one itself
    Link(node);
    ++Ahead->Held;
    ++Ahead->Busy;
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
  if (listing == nullptr || node->Dropped || Ahead->Stopped ||
      Ahead->EntriesHeld + listing->Count > MaxEntries ||
      Ahead->BytesHeld + listing->Bytes > MaxBytes) {
    return false;
  }
  Ahead->EntriesHeld += listing->Count;
  Ahead->BytesHeld += listing->Bytes;
  node->Listing = listing;
  node->At = AheadNode::Stage::Ready;
  Enter(NodeList::Ready, node);
  Enter(NodeList::Startable, node);
  return true;
}

// Frees the nodes of a list on a thread of the read-ahead, counted busy until their descriptors
// are closed, so that a walk out of descriptors waits for them. Called and returns under the lock.
void FreeOutsideLock(AheadNode* dead, std::unique_lock<std::mutex>& lock) {
  if (dead == nullptr) return;
  ++Ahead->Busy;
  lock.unlock();
  FreeAll(dead);
  lock.lock();
  --Ahead->Busy;
  WakeWalk();
}

// Offers a long read to the threads that wait, which help judge its entries. Under the lock.
bool ShareRead(SharedRead& shared) {
  if (Ahead->SharedCount == MaxShared) return false;
  Ahead->Shared[Ahead->SharedCount++] = &shared;
  if (Ahead->WaitingForWork > 0) Ahead->WorkReady.notify_all();
  if (Ahead->WaitingForRoom > 0) Ahead->RoomFreed.notify_all();
  return true;
}

// Takes a long read back once its chunks are all taken, and waits until its helpers have left
// it. Under the lock.
void WithdrawRead(SharedRead& shared, std::unique_lock<std::mutex>& lock) {
  int at = 0;
  while (Ahead->Shared[at] != &shared) ++at;
  for (int s = at + 1; s < Ahead->SharedCount; ++s) Ahead->Shared[s - 1] = Ahead->Shared[s];
  --Ahead->SharedCount;
  Ahead->HelpDone.wait(lock, [&shared] { return shared.Helpers == 0; });
}

// Reads a directory opened ahead into its listing, sharing the judging of its entries with the
// threads that wait when they are many. Called and returns under the lock.
DirListing* ReadShared(int fd, AheadNode* node, ListingScratch& scratch,
                       std::unique_lock<std::mutex>& lock) {
  ListingLimits limits;
  limits.Entries = MaxEntries - Ahead->EntriesHeld;
  limits.NameBytes = MaxBytes - Ahead->BytesHeld;
  lock.unlock();
  ListingRead read(scratch, node->Cancelled);
  bool named = read.ReadNames(fd, PatternOf(*node), node->Attrs, limits);
  SharedRead shared;
  shared.Read = &read;
  shared.Node = node;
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

// The descriptor of the walk's search at the top of the mask a node lies below. Under the lock.
int RootFdOf(const AheadNode& node) {
  const AheadNode* top = &node;
  while (top->Parent != nullptr) top = top->Parent;
  return top->Listing != nullptr ? top->Listing->Fd : -1;
}

// The listing offered for the directory a job opened, taken out of the offers, or null: the same
// directory (device and inode), read below the same mask's top for the node's pattern and
// attributes. Under the lock.
DirListing* TakeOfferedFor(const FileIdentity& identity, const AheadNode& node) {
  for (int i = 0; i < Ahead->OfferedCount; ++i) {
    OfferedListing& o = Ahead->Offered[i];
    if (o.Listing->Identity != identity || o.Attrs != node.Attrs ||
        std::string_view(o.Pattern, o.PatternLength) != PatternOf(node) ||
        o.RootFd != RootFdOf(node)) {
      continue;
    }
    DirListing* listing = o.Listing;
    Ahead->OfferedEntries -= listing->Count;
    int last = Ahead->OfferedCount - 1;
    if (i != last) Ahead->Offered[i] = Ahead->Offered[last];
    Ahead->OfferedCount = last;
    return listing;
  }
  return nullptr;
}

// Reads one started directory: the open from its parent's descriptor, which stays pinned to the
// end, then its listing, unless the same directory was offered read already: its listing is then
// taken, with the descriptor it was read through, and the one just opened is closed. Failures
// only drop it. Called and returns under the lock.
void RunJob(AheadNode* node, ListingScratch& scratch, std::unique_lock<std::mutex>& lock) {
  AheadNode* parent = node->ReadFrom;
  const char* name = SubdirName(*parent, node->Key.Index()).data();
  lock.unlock();
  int fd = OpenListedDirectory(*parent->Listing, name);
  FileIdentity identity;
  bool offers = fd >= 0 && Ahead->OfferedCount.load() > 0 && IdentityOfDirectory(fd, identity);
  lock.lock();
  DirListing* listing = offers ? TakeOfferedFor(identity, *node) : nullptr;
  if (listing != nullptr) {
    CloseDirectoryHandle(fd);
  } else if (fd >= 0) {
    listing = ReadShared(fd, node, scratch, lock);
  }
  AheadNode* dead = nullptr;
  Unpin(parent, dead);
  if (Keep(node, listing)) {
    // This thread takes the next job itself; the others are woken for the rest.
    if (listing->SubdirCount > 1) WakeForWork(listing->SubdirCount - 1);
  } else {
    Unlink(node);
    GiveBackRoom(nullptr);
    node->Listing = listing;
    node->NextFree = dead;
    dead = node;
  }
  FreeOutsideLock(dead, lock);
  --Ahead->Busy;
  WakeWalk();
}

// A long read another thread shares whose chunks are not all taken, of node when it is given,
// or null. Under the lock.
SharedRead* ReadToHelp(const AheadNode* node = nullptr) {
  for (int s = 0; s < Ahead->SharedCount; ++s) {
    SharedRead* shared = Ahead->Shared[s];
    if ((node == nullptr || shared->Node == node) && shared->Read->ChunksLeft()) return shared;
  }
  return nullptr;
}

// Helps judge the entries of a long read until no chunk is left. Called and returns under the
// lock; counted busy, for it asks the host from the read's descriptor.
void Help(SharedRead& shared, std::unique_lock<std::mutex>& lock) {
  ++shared.Helpers;
  ++Ahead->Busy;
  lock.unlock();
  while (shared.Read->JudgeChunk()) {
  }
  lock.lock();
  --Ahead->Busy;
  if (--shared.Helpers == 0) Ahead->HelpDone.notify_all();
  WakeWalk();
}

// A thread of the read-ahead: reads the next directory in the walk's order whenever the bounds
// leave room, until the run is over.
void ReadAheadLoop(void*) {
  ListingScratch scratch;
  std::unique_lock<std::mutex> lock(Ahead->Lock);
  while (!Ahead->Ending) {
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
    int& waiting = full ? Ahead->WaitingForRoom : Ahead->WaitingForWork;
    ++waiting;
    (full ? Ahead->RoomFreed : Ahead->WorkReady).wait(lock);
    --waiting;
  }
  lock.unlock();
  FreeScratch(scratch);
}

}  // namespace

void SetSearchAhead(int threads) {
  if (Ahead != nullptr || threads <= 0) return;
  void* block = TryAllocBlock(sizeof(ReadAhead));
  if (block == nullptr) return;
  auto* readers = new (block) ReadAhead;
  Ahead = readers;
  readers->ThreadCount =
      StartWorkerThreads(std::min(threads, MaxThreads), ReadAheadLoop, nullptr, readers->Threads);
  if (readers->ThreadCount > 0) {
    SetHandleRelief(ReliefSearchesAhead, ReleaseSearchesAhead);
    return;
  }
  // The host refused every thread: the walk reads as it always has.
  Ahead = nullptr;
  readers->~ReadAhead();
  FreeBlock(readers);
}

void EndSearchAhead() {
  if (Ahead == nullptr) return;
  ReleaseSearchesAhead();
  EndWorkerThreads(Ahead->Lock, Ahead->Ending, Ahead->Threads, Ahead->ThreadCount, Ahead->WorkReady,
                   Ahead->RoomFreed);
  SetHandleRelief(ReliefSearchesAhead, nullptr);
  Ahead->~ReadAhead();
  FreeBlock(Ahead);
  Ahead = nullptr;
}

bool ahead::HelpReadOf(const AheadNode* node, std::unique_lock<std::mutex>& lock) {
  SharedRead* shared = ReadToHelp(node);
  if (shared != nullptr) Help(*shared, lock);
  return shared != nullptr;
}
