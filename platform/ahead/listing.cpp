// What the listings are made of and how they end, the same on every host; the host reads a
// directory into one and lets go of its directory.
#include "platform/ahead/listing.h"

#include <cstring>
#include <new>

// The block holds the header, the entries, the subdirectory indexes and the names, in that order,
// so one FreeBlock gives back all of it.
DirListing* NewListing(std::size_t count, std::size_t subdirs, std::size_t nameBytes) {
  // Rounds the header's size up to a multiple of 8, as the entries hold 64-bit fields: 97 becomes
  // 104, while 96 stays.
  std::size_t entriesAt = (sizeof(DirListing) + 7) & ~std::size_t{7};
  std::size_t subdirsAt = entriesAt + count * sizeof(ListedEntry);
  std::size_t namesAt = subdirsAt + subdirs * sizeof(std::uint32_t);
  std::size_t bytes = namesAt + nameBytes;
  auto* block = static_cast<char*>(TryAllocBlock(bytes));
  if (block == nullptr) return nullptr;
  // Constructs the header alone. Entries, indexes and names stay raw memory until ListingOfKept
  // fills them, with both counts starting at zero.
  auto* listing = new (block) DirListing;
  listing->Entries = reinterpret_cast<ListedEntry*>(block + entriesAt);
  listing->Subdirs = reinterpret_cast<std::uint32_t*>(block + subdirsAt);
  listing->Names = block + namesAt;
  listing->Bytes = bytes;
  return listing;
}

// The name is passed in because NameAt is an offset, and its base may be the scratch names or a
// listing's own.
bool EntersListed(const ListedEntry& entry, std::string_view name) {
  return (entry.Attr & AttrDirectory) != 0 && name != "." && name != "..";
}

// The first pass measures and the second fills, so kept must answer the same both times, or the
// second would write past the block.
DirListing* ListingOfKept(const char* names, const ListedEntry* judged, std::size_t count,
                          std::uint8_t attrs, bool (*kept)(const ListedEntry&, std::uint8_t)) {
  std::size_t delivered = 0, subdirs = 0, bytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!kept(judged[i], attrs)) continue;
    ++delivered;
    subdirs += EntersListed(judged[i], {names + judged[i].NameAt, judged[i].NameLength}) ? 1 : 0;
    bytes += judged[i].NameLength + 1u;
  }
  DirListing* listing = NewListing(delivered, subdirs, bytes);
  if (listing == nullptr) return nullptr;
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!kept(judged[i], attrs)) continue;
    // Works on a copy, so the judged entry keeps its offset into the old names. Kept names of 1, 2
    // and 5 characters land at 0, 2 and 5, using 11 bytes.
    ListedEntry e = judged[i];
    std::memcpy(listing->Names + at, names + e.NameAt, e.NameLength + 1u);
    e.NameAt = static_cast<std::uint32_t>(at);
    at += e.NameLength + 1u;
    new (&listing->Entries[listing->Count]) ListedEntry(e);
    // ListedName reads the copied name through the new offset, so both must be in place by now.
    // Count is still this entry's index, which is why it is raised last.
    if (EntersListed(e, ListedName(*listing, e)))
      listing->Subdirs[listing->SubdirCount++] = listing->Count;
    ++listing->Count;
  }
  return listing;
}

DirListing* ReadListing(int fd, std::string_view pattern, std::uint8_t attrs,
                        ListingScratch& scratch, const ListingLimits& limits,
                        const std::atomic<bool>& cancelled) {
  ListingRead read(scratch, cancelled);
  if (read.ReadNames(fd, pattern, attrs, limits)) {
    while (read.JudgeChunk()) {
    }
  }
  // Finish runs even when ReadNames failed, since the directory was already taken over and has to
  // be closed.
  return read.Finish();
}

void FreeListing(DirListing* listing) {
  if (listing == nullptr) return;
  LetGoOfDirectory(*listing);
  listing->~DirListing();
  FreeBlock(listing);
}

bool GrowBlock(void*& block, std::size_t& capacity, std::size_t used, std::size_t need) {
  if (need <= capacity) return true;
  // Doubling keeps repeated growth cheap: from a capacity of 4096, a need of 10000 gives 16384.
  std::size_t next = capacity < 4096 ? 4096 : capacity;
  while (next < need) next *= 2;
  void* larger = TryAllocBlock(next);
  // On failure the old block and its capacity are untouched and still the caller's.
  if (larger == nullptr) return false;
  if (used > 0) std::memcpy(larger, block, used);
  FreeBlock(block);
  block = larger;
  capacity = next;
  return true;
}

void FreeScratch(ListingScratch& scratch) {
  FreeBlock(scratch.Raw);
  FreeBlock(scratch.Names);
  FreeBlock(scratch.Kept);
  // Resets the capacities along with the pointers, or GrowBlock would take a freed block for one
  // with room.
  scratch = ListingScratch();
}
