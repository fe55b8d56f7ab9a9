// The opens below a directory held for the look for large files, which the Windows half does not
// give yet: no directory is held, so nothing is looked for below a mask's top and every file is
// digested when the walk reaches it.
#include "platform/ahead/listing.h"
#include "platform/platform.h"

int HoldDirectory(int) {
  return -1;
}

void CloseHeldDirectory(int) {}

int OpenDirectoryBelow(int, const char*) {
  return -1;
}

void VisitListing(const DirListing&, ListingVisitor&) {}

int OpenFileBelow(int, const char*, ByteFile& file, FileFacts&) {
  file = ByteFile();
  return ErrFileNotFound;
}
