// A directory's entries as a search delivers them, read in one go into plain heap blocks, so that
// a thread other than the run's own may read it: nothing here allocates through operator new or
// AllocBlock, stops the run or writes anything. Every failure gives null; the walk then reads the
// directory itself, in its place, and meets the failure there. platform/posix only.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

// One entry the search delivers, with what the search saw of it.
struct ListedEntry {
  std::uint32_t NameAt = 0;  // the name's offset in the listing's names, a NUL after it
  std::uint16_t NameLength = 0;
  std::uint8_t Attr = 0;
  std::uint32_t Time = 0;
  std::int64_t Size = 0;
  // The host's own view of the entry when it was read: what the open of the entry checks the file
  // it opened against.
  mode_t Mode = 0;
  dev_t Device = 0;
  ino_t Inode = 0;
  timespec Changed = {};
};

// The entries of one directory, in the view's order, in one heap block with the directory's
// descriptor while it is held.
struct DirListing {
  DIR* Dir = nullptr;  // the directory as it was read, while held
  int Fd = -1;         // its descriptor (Dir's own while Dir is set); -1 once let go
  dev_t Device = 0;    // which directory it is, and its file system, to tell mount points below it
  ino_t Inode = 0;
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

// A listing block for count entries, of which subdirs enter, and nameBytes of names; null when
// the heap has no room.
DirListing* NewListing(std::size_t count, std::size_t subdirs, std::size_t nameBytes);

// Reads the open directory fd (which it takes over) as a search for pattern and attrs delivers
// it; gives null when any step fails, when it passes the limits, or when cancelled is set on the
// way.
DirListing* ReadListing(int fd, std::string_view pattern, std::uint8_t attrs,
                        ListingScratch& scratch, const ListingLimits& limits,
                        const std::atomic<bool>& cancelled);
// Closes the listing's directory, which the listing then no longer holds.
void LetGoOfDirectory(DirListing& listing);
// Closes the listing's directory and frees its block; null is ignored.
void FreeListing(DirListing* listing);

// The name of one of the listing's entries.
inline std::string_view ListedName(const DirListing& listing, const ListedEntry& entry) {
  return std::string_view(listing.Names + entry.NameAt, entry.NameLength);
}

// What the search saw of an entry, as the open of a delivered entry takes it.
void SeenOf(const ListedEntry& entry, struct stat& seen);
