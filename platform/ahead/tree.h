// The read-ahead's record of directories: a node for each search the walk holds open and for each
// directory read or being read ahead below them, in a tree of the walk's order, with the bounds
// of what is held. Shared by the read-ahead's threads (threads.cpp) and the walk's side
// (walk_side.cpp), above the hosts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "platform/ahead/listing.h"
#include "platform/ahead/read_ahead.h"
#include "platform/platform.h"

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

// What the read-ahead's two sides share, kept apart from the names of the rest of the platform.
namespace ahead {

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
// Most threads reading ahead, and so most long reads shared at once: one per thread.
constexpr int MaxThreads = 16;
constexpr int MaxShared = MaxThreads;
// Most directories read whole by the large-file threads and offered to the read-ahead at once
// (each holds its descriptor), and most entries they hold.
constexpr int MaxOffered = 4;
constexpr std::size_t MaxOfferedEntries = MaxEntries / 4;

// A long read whose entries other threads help to judge, and those inside it now; it lives on
// the stack of the thread that reads it, which waits for its helpers to leave.
struct SharedRead {
  ListingRead* Read = nullptr;
  const AheadNode* Node = nullptr;  // the directory read
  int Helpers = 0;
};

// A long directory the large-file threads read whole, with the pattern and attributes it was read
// for: a job that opens the same directory for the same takes it in place of reading it again.
struct OfferedListing {
  DirListing* Listing = nullptr;
  int RootFd = -1;  // the walk's search at the top of its mask, with which it is dropped
  std::uint8_t Attrs = 0;
  std::uint8_t PatternLength = 0;
  char Pattern[ShortString::MaxLength];
};

// The read-ahead's state; one lock guards all of it.
struct ReadAhead {
  std::mutex Lock;
  std::condition_variable WorkReady;  // a job to start
  std::condition_variable RoomFreed;  // room for one more directory
  std::condition_variable ReadDone;   // a directory read, or a thread out of its job
  std::condition_variable HelpDone;   // a thread out of a read it helped with
  bool Stopped = false;               // descriptors ran out: nothing more is read ahead
  bool Ending = false;                // the run is over: the threads return
  WorkerThread* Threads[MaxThreads] = {};
  int ThreadCount = 0;
  AheadNode* Roots[MaxRoots] = {};  // the searches recorded with no parent, outermost first
  int RootCount = 0;
  int Held = 0;  // directories being read or read, not the walk's
  int Busy = 0;  // threads inside a job
  std::size_t EntriesHeld = 0;
  std::size_t BytesHeld = 0;
  int WaitingForWork = 0;
  int WaitingForRoom = 0;
  SharedRead* Shared[MaxShared] = {};  // the long reads being read, with chunks left or not
  int SharedCount = 0;
  OfferedListing Offered[MaxOffered];
  std::atomic<int> OfferedCount{0};  // changed under the lock; a job asks it without
  std::size_t OfferedEntries = 0;
  bool WalkWaits = false;
};

// The read-ahead's state, made once when its threads start; null when it does not run.
extern ReadAhead* Ahead;

// The name pattern a node's searches repeat.
std::string_view PatternOf(const AheadNode& node);
// The name of subdirectory k of a node that has a listing.
std::string_view SubdirName(const AheadNode& node, std::uint32_t k);
// A node for a directory below parent (null: a root), with the parent's pattern and attributes;
// null when the heap has no room.
AheadNode* NewNode(AheadNode* parent, std::uint32_t index, std::size_t dosLength,
                   std::string_view pattern, std::uint8_t attrs);
// Frees a node with its listing, which closes its directory.
void FreeNode(AheadNode* node);
// Frees the nodes of a list, outside the lock.
void FreeAll(AheadNode* list);
// Links a node among its parent's children, in the order of their places.
void Link(AheadNode* node);
// Takes a node out of its parent's children.
void Unlink(AheadNode* node);
// Says that a node and those above it may have something to start again.
void Undone(AheadNode* node);
// Gives back what a directory read ahead takes of the bounds, once it is no longer held.
void GiveBackRoom(const DirListing* listing);
// Drops everything read or being read below a node.
void DropChildren(AheadNode* node, AheadNode*& dead);
// Drops a node the walk no longer wants, with all below it, onto the dead list: its reader frees
// one being read, and the last reader to open from one frees it. One of the walk's own searches
// stays the walk's.
void DropNode(AheadNode* node, AheadNode*& dead);
// Whether the bounds leave room for one more directory.
bool RoomForOneMore();
// Wakes up to n threads that wait for a job, and one that waits for room, which may now give a
// directory further ahead to it.
void WakeForWork(std::uint32_t n);
// Wakes a thread that waits for room, when there is room for a batch.
void WakeForRoom();
// Wakes the walk when it waits for a directory being read, or for the threads to let go.
void WakeWalk();
// Takes the listings offered below the top of a mask (rootFd: every one, when -1) out of the
// offers, into listings (MaxOffered of them); gives how many, for the caller to free outside the
// lock.
int TakeOffered(int rootFd, DirListing** listings);
// Helps judge the entries of the long read of node while any are left to take; gives whether it
// did. Called and returns under the lock.
bool HelpReadOf(const AheadNode* node, std::unique_lock<std::mutex>& lock);

}  // namespace ahead
