// The host's opens below a directory held for a look on another thread (platform.h): each path
// resolved with openat2 and no link on the way, directories to be read and regular files to be
// read.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>

#include "platform/ahead/listing.h"
#include "platform/posix/host_names.h"
#include "platform/posix/syscalls.h"

namespace {

constexpr std::uint64_t NoLinks = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;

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

// Not a regular file (a FIFO renamed in, say) is no file to read here: ErrFileNotFound.
int OpenFileBelow(int held, const char* path, ByteFile& file, FileFacts& facts) {
  file = ByteFile();
  int fd = Sys.OpenBeneath(held, path, O_RDONLY | EntryReadFlags, NoLinks);
  if (fd < 0) return ErrFileNotFound;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Sys.Close(fd);
    return ErrFileNotFound;
  }
  file.Handle = fd;
  file.SizeAtOpen = st.st_size;
  TakeFacts(st, facts);
  return 0;
}
