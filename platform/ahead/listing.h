// A directory's entries as a search delivers them, read in one go into plain heap blocks, so that
// a thread other than the run's own may read it: nothing here allocates through operator new or
// AllocBlock, stops the run or writes anything. Every failure gives null; the walk then reads the
// directory itself, in its place, and meets the failure there. The types are the host's to fill:
// each host half reads its directories into them (ListingRead) and opens, tells and closes the
// directories listed, below.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

// The host's stream of an open directory, which only the host reads.
struct HostDirectoryStream;

// Whether an entry's name is ".", the directory itself: what the host says of the open directory
// is what it would say of that entry, so it is not asked again.
inline bool IsSelf(std::string_view name) {
  return name == ".";
}

// One entry the search delivers, with what the search saw of it.
struct ListedEntry {
  std::uint32_t NameAt = 0;  // the name's offset in the listing's names, a NUL after it
  std::uint16_t NameLength = 0;
  std::uint8_t Attr = 0;
  std::uint32_t Time = 0;
  std::int64_t Size = 0;
  // The host's own view of the entry when it was read: what the open of the entry checks the file
  // it opened against (its mode as the host gives it, its identity, its last change).
  std::uint32_t Mode = 0;
  FileIdentity Identity;
  std::int64_t ChangedSeconds = 0;
  std::int64_t ChangedNanoseconds = 0;
  // Names of the directory that differ from it only in case were left out of the view for it.
  bool Twinned = false;
};

// The entries of one directory, in the view's order, in one heap block with the directory's
// descriptor while it is held.
struct DirListing {
  HostDirectoryStream* Dir = nullptr;  // the directory as it was read, while held
  int Fd = -1;                         // its handle (Dir's own while Dir is set); -1 once let go
  // Which directory it is; its volume tells mount points below it.
  FileIdentity Identity;
  ListedEntry* Entries = nullptr;
  std::uint32_t Count = 0;
  // The entries a walk enters ("." and ".." aside), as indexes of Entries, in order.
  std::uint32_t* Subdirs = nullptr;
  std::uint32_t SubdirCount = 0;
  char* Names = nullptr;
  std::size_t Bytes = 0;  // the size of the block
};

// The blocks a read grows, kept by each thread from one directory to the next.
struct ListingScratch {
  void* Raw = nullptr;
  std::size_t RawCapacity = 0;
  char* Names = nullptr;
  std::size_t NamesCapacity = 0;
  void* Kept = nullptr;
  std::size_t KeptCapacity = 0;
};

// Most names and bytes of names one directory read ahead may hold.
struct ListingLimits {
  std::size_t Entries = 0;
  std::size_t NameBytes = 0;
};

// Grows a scratch block to hold at least need bytes, keeping the used ones; false when the heap
// has no room.
bool GrowBlock(void*& block, std::size_t& capacity, std::size_t used, std::size_t need);
// Frees the blocks of a thread's scratch, when the thread ends.
void FreeScratch(ListingScratch& scratch);

// A listing block for count entries, of which subdirs enter, and nameBytes of names; null when
// the heap has no room.
DirListing* NewListing(std::size_t count, std::size_t subdirs, std::size_t nameBytes);
// Whether a listed entry is one a walk enters: a directory, "." and ".." aside.
bool EntersListed(const ListedEntry& entry, std::string_view name);
// A listing of those of the count entries judged that kept admits for attrs, in their order, their
// names (in names, each at its NameAt with a NUL after it) copied into its block; null when the
// heap has no room.
DirListing* ListingOfKept(const char* names, const ListedEntry* judged, std::size_t count,
                          std::uint8_t attrs, bool (*kept)(const ListedEntry&, std::uint8_t));

// A directory read in three steps, so that several threads may share a long one: its names, read
// and sorted by the thread that opened it; its entries judged (asked of the host), in chunks that
// any thread may take; the listing of those the search delivers, made by the first thread again.
class ListingRead {
 public:
  ListingRead(ListingScratch& scratch, const std::atomic<bool>& cancelled)
      : scratch_(scratch), cancelled_(cancelled) {}
  ListingRead(const ListingRead&) = delete;
  ListingRead& operator=(const ListingRead&) = delete;

  // Takes over the open directory fd and reads the names a search for pattern and attrs may
  // deliver, in the view's order; false when that fails or passes the limits.
  bool ReadNames(int fd, std::string_view pattern, std::uint8_t attrs, const ListingLimits& limits);
  // Whether the entries are many enough for other threads to share their judging.
  bool Long() const;
  // Judges the next chunk of entries; false when no chunk is left to take.
  bool JudgeChunk();
  // Whether a chunk is left to take.
  bool ChunksLeft() const { return nextChunk_.load(std::memory_order_relaxed) < chunks_; }
  // The listing, once every chunk taken is judged; null when any step failed, when cancelled was
  // set on the way, or when the heap has no room. The directory is the listing's, else closed.
  DirListing* Finish();

 private:
  ListingScratch& scratch_;
  const std::atomic<bool>& cancelled_;
  HostDirectoryStream* dir_ = nullptr;
  ListedEntry self_;  // the directory itself, which its entry "." shows
  std::uint8_t attrs_ = 0;
  std::size_t count_ = 0;
  std::size_t chunks_ = 0;
  std::atomic<std::size_t> nextChunk_{0};
  std::atomic<bool> failed_{false};
};

// Reads the open directory fd (which it takes over) on this thread alone, as a ListingRead does.
DirListing* ReadListing(int fd, std::string_view pattern, std::uint8_t attrs,
                        ListingScratch& scratch, const ListingLimits& limits,
                        const std::atomic<bool>& cancelled);
// Closes the listing's directory, which the listing then no longer holds.
void LetGoOfDirectory(DirListing& listing);

// The name of one of the listing's entries.
inline std::string_view ListedName(const DirListing& listing, const ListedEntry& entry) {
  return std::string_view(listing.Names + entry.NameAt, entry.NameLength);
}

// Opens the subdirectory name of a listing's directory for reading, no link followed; gives its
// handle, or -1.
int OpenListedDirectory(const DirListing& parent, const char* name);
// The identity of an open directory; false when the host cannot tell.
bool IdentityOfDirectory(int fd, FileIdentity& identity);
// Closes a directory handle that no listing holds.
void CloseDirectoryHandle(int fd);
// Opens the directory at path below the held directory (platform.h's HoldDirectory; "" for
// itself, a handle of its own with an offset of its own), no link followed on the way; gives its
// handle, or -1.
int OpenDirectoryBelow(int held, const char* path);
