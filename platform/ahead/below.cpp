// The directories below the top of a mask as a look on another thread reads them (platform.h):
// each read into a listing with the walk's own judge, over the host's opens below a directory.
#include <new>

#include "platform/ahead/listing.h"
#include "platform/host_io.h"

namespace {

// The bounds of one listing, those of a directory read ahead.
constexpr ListingLimits Limits = {256 * 1024, std::size_t{32} << 20};

}  // namespace

ListingScratch* TryNewListingScratch() {
  void* block = HostAllocate(sizeof(ListingScratch));
  return block != nullptr ? new (block) ListingScratch : nullptr;
}

void FreeListingScratch(ListingScratch* scratch) {
  if (scratch == nullptr) return;
  FreeScratch(*scratch);
  scratch->~ListingScratch();
  FreeBlock(scratch);
}

DirListing* ReadListingBelow(int held, const char* path, std::string_view pattern,
                             std::uint8_t attrs, std::uint32_t holdFrom, ListingScratch& scratch,
                             const std::atomic<bool>& cancelled) {
  int fd = OpenDirectoryBelow(held, path);
  if (fd < 0) return nullptr;
  DirListing* listing = ReadListing(fd, pattern, attrs, scratch, Limits, cancelled);
  if (listing != nullptr && listing->Count < holdFrom) LetGoOfDirectory(*listing);
  return listing;
}

// A listing holds only what the view delivers, regular files and directories, so an entry
// without the directory bit is a regular file.
void VisitListing(const DirListing& listing, ListingVisitor& visitor) {
  for (std::uint32_t i = 0; i < listing.SubdirCount; ++i) {
    visitor.Subdirectory(ListedName(listing, listing.Entries[listing.Subdirs[i]]));
  }
  for (std::uint32_t i = 0; i < listing.Count; ++i) {
    const ListedEntry& entry = listing.Entries[i];
    if ((entry.Attr & AttrDirectory) == 0)
      visitor.RegularFile(ListedName(listing, entry), entry.Size, entry.Identity);
  }
}

std::uint32_t ListedEntryCount(const DirListing& listing) {
  return listing.Count;
}
