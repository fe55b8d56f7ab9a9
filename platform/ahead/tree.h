// The read-ahead's record of directories, shared by its threads (threads.cpp) and the walk's side
// (walk_side.cpp), above the hosts.
//
// What may run ahead. The walk holds one search open per level of its branch. Each search it reads
// itself is recorded as a node (Walked), below the node of the search it came from, or as a root
// when it came from none the read-ahead knows (the top of a mask). The threads read the
// subdirectories of those nodes, and of the directories they read in turn, ahead of the walk: a
// directory started is a node (Reading, then Ready, with its listing and its open directory) at
// its place below its parent, and becomes the walk's (Walked) when the walk enters it. Only what
// the walk has not passed is read: a node's Cursor says which of its subdirectories are started or
// passed, and the walk moves it past each one it enters. Nothing ahead allocates through operator
// new, stops the run or writes: a failure drops the directory, and the walk reads it itself.
//
// What the key orders. Every node carries its WalkOrderKey (walk_order_key.h), made once with the
// node: its root's number, then its index among each level's subdirectories. Keys compare as the
// walk will meet the directories, so three choices are comparisons of keys: the next job is the
// subdirectory at the cursor of whichever node gives it the first key; at the bounds, the Ready
// directory with the last key gives its room to that job when it comes after it, so the directories
// held are always those nearest the walk; and the walk drops the children of its search whose keys
// come before the place it enters, which it has passed. The threads compare the keys of the nodes
// on two short lists, not by walking the tree: the nodes with subdirectories left to start (a few,
// for most directories have none) and the directories held (at most 64, asked only at the
// bounds). The tree (Parent, FirstChild, NextSibling) is what owns the nodes: a node dropped takes
// everything below it along, and a search closed drops all that was read below it.
//
// Which lock guards what. ReadAhead::Lock guards every field of every node and all of ReadAhead,
// with these exceptions. A node's key, pattern and lengths are set before it is linked and never
// change. A reader opens and reads its directory outside the lock: its parent is pinned (Pins) so
// that the descriptor it opens from stays open, the listing is the reader's own until Keep hangs
// it on the node, a node dropped meanwhile is only marked (Dropped, Cancelled, which the read asks
// between entries) and freed by its reader, and a parent dropped meanwhile (Orphaned) is freed by
// its last reader. OfferedCount is asked without the lock before a job takes the lock to look.
// Descriptors are closed and blocks freed outside the lock, from lists of dead nodes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "platform/ahead/listing.h"
#include "platform/ahead/read_ahead.h"
#include "platform/ahead/walk_order_key.h"
#include "platform/platform.h"

// The lists of nodes the threads choose from, each in no order: the nodes with a listing that may
// have a subdirectory left to start (the threads take off those found with none), and the
// directories read ahead and held (Ready).
enum class NodeList { Startable, Ready };
constexpr int NodeListCount = 2;

// A node's place on one of those lists.
struct ListPlace {
  bool On = false;
  AheadNode* Prev = nullptr;
  AheadNode* Next = nullptr;
};

struct AheadNode {
  enum class Stage { Reading, Ready, Walked };
  Stage At = Stage::Reading;
  WalkOrderKey Key;  // its place in the walk's order
  AheadNode* Parent = nullptr;
  AheadNode* FirstChild = nullptr;  // the subdirectories started or walked, in their order
  AheadNode* NextSibling = nullptr;
  AheadNode* NextFree = nullptr;  // on a list of nodes to free once the lock is let go
  AheadNode* ReadFrom = nullptr;  // while read: the parent it is opened from, pinned
  bool Linked = false;            // in the tree
  ListPlace On[NodeListCount];    // its places on the lists, while it is in the tree
  bool Dropped = false;           // the walk has passed it while it was read: its reader frees it
  bool Orphaned = false;          // no longer wanted, but a reader still opens from its descriptor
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

// Most directories read ahead and not yet the walk's. Each holds a descriptor: with the walk's own
// searches (one per level of a path of 255 characters) and what the large files ahead hold, they
// stay within the handles a run keeps apart from its files in flight (scan/pool.h). A walk of
// small directories takes each in a fraction of a millisecond, so 64 keep the threads that many
// directories ahead of it.
constexpr int MaxDirectories = 64;
// Most entries and bytes of listings held: a listing costs about a hundred bytes an entry, so what
// is held ahead stays within tens of MiB whatever the tree's shape; a directory of 200,000 entries
// still fits.
constexpr std::size_t MaxEntries = 256 * 1024;
constexpr std::size_t MaxBytes = std::size_t{32} << 20;
// Threads that wait for room are woken once this many directories are free again: waking one
// costs the walk more than reading a small directory, and a thread woken reads several.
constexpr int RefillBatch = MaxDirectories / 4;
// Most roots open at once: the tops of the masks the walk is in (one, or a few where a list file's
// masks nest) and the searches deeper than a key reaches (WalkOrderKey::MaxDepth), which start
// roots of their own.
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

// The read-ahead's state; Lock guards all of it (see the head of this file).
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
  // The number the next root takes: they count down, for the innermost root comes first.
  std::uint64_t NextRootNumber = UINT64_MAX;
  AheadNode* Lists[NodeListCount] = {};  // the first node of each list
  int Held = 0;                          // directories being read or read, not the walk's
  int Busy = 0;                          // threads inside a job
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
// A node for a directory below parent (null: a root, whose key Link sets), at key, with the
// parent's pattern and attributes; null when the heap has no room.
AheadNode* NewNode(AheadNode* parent, const WalkOrderKey& key, std::size_t dosLength,
                   std::string_view pattern, std::uint8_t attrs);
// Frees a node with its listing, which closes its directory.
void FreeNode(AheadNode* node);
// Frees the nodes of a list, outside the lock.
void FreeAll(AheadNode* list);
// Links a node into the tree: among its parent's children in the walk's order, or, with no
// parent, as the innermost root, numbered before every root open; false when the roots are full.
bool Link(AheadNode* node);
// Takes a node out of the tree, if it is in it: out of its parent's children, or out of the roots,
// and off the lists.
void Unlink(AheadNode* node);
// Puts a node on a list, unless it is on it.
void Enter(NodeList list, AheadNode* node);
// Takes a node off a list, if it is on it.
void Leave(NodeList list, AheadNode* node);
// The first node of a list, and the one after node; null at the end.
AheadNode* First(NodeList list);
AheadNode* Next(NodeList list, const AheadNode* node);
// Gives back what a directory read ahead takes of the bounds, once it is no longer held.
void GiveBackRoom(const DirListing* listing);
// Drops everything read or being read below a node.
void DropChildren(AheadNode* node, AheadNode*& dead);
// Drops a node the walk no longer wants, with all below it, onto the dead list: its reader frees
// one being read, and the last reader to open from one frees it. One of the walk's own searches
// (closed, its files still to be opened through it) stays the walk's; what is below it goes.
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
