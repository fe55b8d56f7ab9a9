#include "platform/posix/syscalls.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/host_io.h"
#include "platform/platform.h"

namespace {

int HostOpen(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
int HostOpenAt(int dirFd, const char* name, int flags, mode_t mode) {
  return ::openat(dirFd, name, flags, mode);
}
ssize_t HostRead(int fd, void* buffer, std::size_t n) {
  return ::read(fd, buffer, n);
}
ssize_t HostWrite(int fd, const void* buffer, std::size_t n) {
  return ::write(fd, buffer, n);
}
int HostClose(int fd) {
  return ::close(fd);
}
void* HostMalloc(std::size_t size) {
  return std::malloc(size);
}
dirent* HostReadDir(DIR* dir) {
  return ::readdir(dir);
}
int HostLinkAt(int fromDirFd, const char* from, int toDirFd, const char* to, int flags) {
  return ::linkat(fromDirFd, from, toDirFd, to, flags);
}
int HostRenameAt(int fromDirFd, const char* from, int toDirFd, const char* to, unsigned flags) {
  return ::renameat2(fromDirFd, from, toDirFd, to, flags);
}
int HostUnlinkAt(int dirFd, const char* name, int flags) {
  return ::unlinkat(dirFd, name, flags);
}
int HostIoctl(int fd, unsigned long request, void* arg) {
  return ::ioctl(fd, request, arg);
}
// Through syscall: the C library may have no wrapper; a kernel without the call gives ENOSYS.
int HostOpenBeneath(int dirFd, const char* path, int flags, std::uint64_t resolve) {
  open_how how = {};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = resolve;
  return static_cast<int>(::syscall(SYS_openat2, dirFd, path, &how, sizeof how));
}

int HostSetLease(int fd, int type) {
  return ::fcntl(fd, F_SETLEASE, type);
}
int HostGetLease(int fd) {
  return ::fcntl(fd, F_GETLEASE);
}

}  // namespace

const SystemCalls HostCalls = {HostOpen,        HostOpenAt,   HostRead,     HostWrite,
                               HostClose,       HostMalloc,   HostReadDir,  pthread_create,
                               HostLinkAt,      HostRenameAt, HostUnlinkAt, HostIoctl,
                               HostOpenBeneath, HostSetLease, HostGetLease};
SystemCalls Sys = HostCalls;

// The one table from host errors to the codes of the DOS view:
//   ENOENT (last component missing)                     2   (a missing directory: 3, by the caller)
//   ENOTDIR, ENAMETOOLONG                               3
//   EMFILE, ENFILE                                      4
//   EACCES, EPERM, EISDIR, ETXTBSY, and anything else   5
//   ENOSPC, EDQUOT, EFBIG                             101
//   EROFS                                             150
//   EIO, ENXIO, ENODEV                                152
//   ENOMEM                                            203
int MapHostError(int hostError) {
  switch (hostError) {
    case ENOENT: return 2;
    case ENOTDIR:
    case ENAMETOOLONG: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return 101;
    case EROFS: return 150;
    case EIO:
    case ENXIO:
    case ENODEV: return 152;
    case ENOMEM: return 203;
    default: return 5;
  }
}

namespace {

bool OutOfDescriptors(int fd) {
  return fd < 0 && (errno == EMFILE || errno == ENFILE);
}

}  // namespace

// The holders are asked round by round (see HandleReliefSlot); errno stays that of the last open
// that failed, whatever the reliefs did to it.
int OpenAtRelieved(int dirFd, const char* name, int flags, mode_t mode) {
  int fd = Sys.OpenAt(dirFd, name, flags, mode);
  for (int round = 0; round < HandleReliefRounds && OutOfDescriptors(fd); ++round) {
    int error = errno;
    bool released = RelieveHandles(round);
    errno = error;
    if (released) fd = Sys.OpenAt(dirFd, name, flags, mode);
  }
  return fd;
}

// One read through the table, retried when a signal interrupts it.
int HostRead(int handle, void* buffer, std::size_t n, std::size_t& got) {
  for (;;) {
    ssize_t done = Sys.Read(handle, buffer, n);
    if (done >= 0) {
      got = static_cast<std::size_t>(done);
      return 0;
    }
    if (errno != EINTR) return MapHostError(errno);
  }
}

// Writes through the table until every byte is taken; a write that takes none is a full disk.
int HostWriteAll(int handle, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t done = Sys.Write(handle, data, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      return MapHostError(errno);
    }
    if (done == 0) return ErrDiskFull;
    data += done;
    n -= static_cast<std::size_t>(done);
  }
  return 0;
}

// Allocations go through the table, so that tests can make them fail.
void* HostAllocate(std::size_t size) {
  return Sys.Malloc(size);
}
