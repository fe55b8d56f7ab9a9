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

std::uint32_t ListedEntryCount(const DirListing& listing) {
  return listing.Count;
}
