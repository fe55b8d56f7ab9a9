// The look below the tops of masks, which the Windows half does not give yet: it reads nothing
// ahead and tells no top, so nothing is looked for below one and every file is digested when the
// walk reaches it.
#include "platform/platform.h"

void WatchMaskTops(const MaskTopWatch&) {}

ListingScratch* TryNewListingScratch() {
  return nullptr;
}

void FreeListingScratch(ListingScratch*) {}

int HoldDirectory(int) {
  return -1;
}

void CloseHeldDirectory(int) {}

DirListing* ReadListingBelow(int, const char*, std::string_view, std::uint8_t, std::uint32_t,
                             ListingScratch&, const std::atomic<bool>&) {
  return nullptr;
}

std::uint32_t ListedEntryCount(const DirListing&) {
  return 0;
}

void VisitListing(const DirListing&, ListingVisitor&) {}

bool OfferListingAhead(DirListing*, int, std::string_view, std::uint8_t) {
  return false;
}

void FreeListing(DirListing*) {}

int OpenFileBelow(int, const char*, ByteFile& file, FileFacts&) {
  file = ByteFile();
  return ErrFileNotFound;
}
