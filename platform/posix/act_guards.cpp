// What the acts ask of a copy before its name changes: whether another program holds it open,
// whether the kept file's data is on the disk, and which extended attributes it carries.
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/syscalls.h"

// A write lease is granted only while no other open file description refers to the file (EAGAIN
// otherwise), to its owner or a caller with CAP_LEASE (EACCES otherwise), where the file system
// and fs.leases-enable allow it (EINVAL otherwise).
int HoldWriteLease(ByteFile& file) {
  if (Sys.SetLease(file.Handle, F_WRLCK) == 0) return 0;
  if (errno == EAGAIN || errno == EBUSY) return ErrInUse;
  return ErrNotSupported;
}

// A lease being broken tells the type it is to be cut to, no longer the write lease taken.
bool LeaseBroken(ByteFile& file) {
  return Sys.GetLease(file.Handle) != F_WRLCK;
}

void DropWriteLease(ByteFile& file) {
  Sys.SetLease(file.Handle, F_UNLCK);
}

int SyncFileData(ByteFile& file) {
  if (fdatasync(file.Handle) == 0) return 0;
  return errno == EINVAL || errno == EROFS ? ErrNotSupported : MapHostError(errno);
}

namespace {

// Grows buffer until a query that gives a size, or -1 with ERANGE when the buffer is too small,
// fits; the attributes may change between the size asked and the read.
template <typename Query>
ssize_t QueryGrowing(std::vector<char>& buffer, Query query) {
  for (int tries = 0; tries < 8; ++tries) {
    ssize_t n = query(nullptr, 0);
    if (n < 0) return n;
    buffer.resize(static_cast<std::size_t>(n) + 1);
    n = query(buffer.data(), buffer.size());
    if (n >= 0 || errno != ERANGE) return n;
  }
  return -1;
}

}  // namespace

int AttributesOf(ByteFile& file, std::string& attributes) {
  attributes.clear();
  int fd = file.Handle;
  std::vector<char> list;
  ssize_t n = QueryGrowing(list, [fd](char* b, std::size_t s) { return flistxattr(fd, b, s); });
  if (n < 0) return errno == ENOTSUP ? 0 : MapHostError(errno);
  std::vector<std::string> names;
  for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(names.back().size()) + 1) {
    names.emplace_back(list.data() + at);
  }
  std::sort(names.begin(), names.end());
  std::vector<char> value;
  for (const std::string& name : names) {
    const char* key = name.c_str();
    ssize_t size =
        QueryGrowing(value, [fd, key](char* b, std::size_t s) { return fgetxattr(fd, key, b, s); });
    if (size < 0 && errno == ENODATA) continue;  // removed since it was listed
    if (size < 0) return MapHostError(errno);
    attributes += name + '\0' + std::to_string(size) + ':';
    attributes.append(value.data(), static_cast<std::size_t>(size));
  }
  return 0;
}
