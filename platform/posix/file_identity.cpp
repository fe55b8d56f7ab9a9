#include <sys/stat.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/syscalls.h"

// A device and an inode name one file for as long as it is open, on every file system Linux
// mounts; a bind mount shows the device of the file system it shows.
int FileIdentityOf(ByteFile& file, FileIdentity& identity) {
  struct stat st;
  if (fstat(file.Handle, &st) != 0) return MapHostError(errno);
  identity.Volume = static_cast<std::uint64_t>(st.st_dev);
  identity.Index = static_cast<std::uint64_t>(st.st_ino);
  return 0;
}
