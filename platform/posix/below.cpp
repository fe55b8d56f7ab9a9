// The host's opens below a directory held for a look on another thread (platform.h): each path
// resolved with openat2 and no link on the way, only regular files opened for reading.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>

#include "platform/ahead/listing.h"
#include "platform/posix/syscalls.h"

namespace {

constexpr std::uint64_t NoLinks = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;

std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

int HoldDirectory(int fd) {
  return Sys.OpenAt(fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
}

void CloseHeldDirectory(int held) {
  Sys.Close(held);
}

// A directory opened afresh, even the held one itself: a duplicate would share its offset.
int OpenDirectoryBelow(int held, const char* path) {
  return Sys.OpenBeneath(held, *path == '\0' ? "." : path,
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, NoLinks);
}

void VisitListing(const DirListing& listing, ListingVisitor& visitor) {
  for (std::uint32_t i = 0; i < listing.SubdirCount; ++i) {
    visitor.Subdirectory(ListedName(listing, listing.Entries[listing.Subdirs[i]]));
  }
  for (std::uint32_t i = 0; i < listing.Count; ++i) {
    const ListedEntry& entry = listing.Entries[i];
    if (S_ISREG(entry.Mode))
      visitor.RegularFile(ListedName(listing, entry), entry.Size, entry.Identity);
  }
}

// Not a regular file (a FIFO renamed in, say) is no file to read here: ErrFileNotFound.
int OpenFileBelow(int held, const char* path, ByteFile& file, FileFacts& facts) {
  file = ByteFile();
  int fd = Sys.OpenBeneath(held, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                           NoLinks);
  if (fd < 0) return ErrFileNotFound;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Sys.Close(fd);
    return ErrFileNotFound;
  }
  file.Handle = fd;
  file.SizeAtOpen = st.st_size;
  facts.Identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  facts.Mode = st.st_mode;
  facts.Size = st.st_size;
  facts.Modified = Nanoseconds(st.st_mtim);
  facts.Changed = Nanoseconds(st.st_ctim);
  return 0;
}
