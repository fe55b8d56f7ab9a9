// The companion's acts on copies: files held with their directory, their facts, and the calls
// that change names, all anchored in a directory descriptor and following no link.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/posix/host_names.h"
#include "platform/posix/syscalls.h"
#include "platform/temporary_names.h"

namespace {

// How many fresh temporary names are tried before the link is given up.
constexpr int TemporaryNameTries = 100;

// The host's errors of the acts that name a reason of their own, beside the view's table.
int MapActingError(int hostError) {
  switch (hostError) {
    case EXDEV: return ErrNotSameDevice;
    case EMLINK: return ErrTooManyLinks;
    case EOPNOTSUPP:
    case ENOTTY: return ErrNotSupported;
    default: return MapHostError(hostError);
  }
}

// Nanoseconds since 1970 of a stat time.
std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A descriptor of the place's directory that the placed file owns: the place's own, or a
// duplicate of one that belongs to the root or an open search.
int OwnDirectory(HostPlace& place) {
  if (place.OwnsDirFd) {
    place.OwnsDirFd = false;
    return place.DirFd;
  }
  if (place.DirFd == AT_FDCWD) return Sys.Open(".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  return fcntl(place.DirFd, F_DUPFD_CLOEXEC, 0);
}

}  // namespace

// The facts of a stat result.
void TakeFacts(const struct stat& st, FileFacts& facts) {
  facts.Identity.Volume = static_cast<std::uint64_t>(st.st_dev);
  facts.Identity.Index = static_cast<std::uint64_t>(st.st_ino);
  facts.Owner = st.st_uid;
  facts.Group = st.st_gid;
  facts.Mode = st.st_mode;
  facts.Links = static_cast<std::uint64_t>(st.st_nlink);
  facts.Size = static_cast<std::int64_t>(st.st_size);
  facts.Modified = Nanoseconds(st.st_mtim);
  facts.Changed = Nanoseconds(st.st_ctim);
}

// The arguments are the host's bytes already, and the standard streams are open from the start.
void StartHostTool(int&, char**&) {}

// Only drive C: is a place on this host, its root; a report made on Windows may name others.
bool DriveMapsToHost(char drive) {
  return LowerAscii(drive) == 'c';
}

bool HostPathBelow(std::string_view path, std::string_view dir) {
  if (dir == "/") return true;
  return path.size() > dir.size() && path.substr(0, dir.size()) == dir && path[dir.size()] == '/';
}

std::string_view HostDirectoryOf(std::string_view hostPath) {
  return hostPath.substr(0, hostPath.rfind('/') + 1);
}

// A file to be changed or shared is read as any other: its name changes through its directory's
// descriptor, and the host shares extents with a file open for reading.
int OpenPlaced(PlacedFile& file, std::string_view dosName, PlaceFor) {
  file = PlacedFile();
  HostPlace place;
  int code =
      OpenRegularFileKeepingPlace(dosName, O_RDONLY, file.File.Handle, file.File.SizeAtOpen, place);
  if (code != 0) return code;
  file.Directory = OwnDirectory(place);
  if (file.Directory < 0) code = MapHostError(errno);
  file.Name = place.Name;
  file.HostPath = place.HostPath;
  ReleaseHostPlace(place);
  if (code != 0) {
    Sys.Close(file.File.Handle);
    file = PlacedFile();
  }
  return code;
}

int ClosePlaced(PlacedFile& file) {
  int code = file.File.Handle >= 0 ? CloseFile(file.File) : 0;
  if (file.Directory >= 0 && Sys.Close(file.Directory) != 0 && code == 0) {
    code = MapHostError(errno);
  }
  file = PlacedFile();
  return code;
}

int FactsOfOpen(ByteFile& file, FileFacts& facts) {
  struct stat st;
  if (fstat(file.Handle, &st) != 0) return MapHostError(errno);
  TakeFacts(st, facts);
  return 0;
}

int FactsOfName(const PlacedFile& file, std::string_view name, FileFacts& facts) {
  std::string host(name);
  struct stat st;
  if (fstatat(file.Directory, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return MapHostError(errno);
  }
  TakeFacts(st, facts);
  return 0;
}

int RewindFile(ByteFile& file) {
  if (lseek(file.Handle, 0, SEEK_SET) != 0) return MapHostError(errno);
  file.Pos = 0;
  file.End = 0;
  file.AtEnd = false;
  return 0;
}

namespace {

// Tries fresh temporary names with make until one does not exist yet; make gives the host's
// result, errno set on failure. Gives 0 or the errno of the last try.
template <typename Make>
int WithFreshName(std::string& name, Make make) {
  for (int attempt = 0; attempt < TemporaryNameTries; ++attempt) {
    name = TemporaryName(static_cast<unsigned long>(getpid()), attempt);
    if (make(name) == 0) return 0;
    if (errno != EEXIST) break;
  }
  int error = errno;
  name.clear();
  return error;
}

// Whether the open file still has a name anywhere.
bool HasName(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_nlink > 0;
}

// The ways of linking the very file that is open, best first: by its descriptor (the host's
// AT_EMPTY_PATH, which a caller without the right to look up any file may lack), through
// /proc, which a chroot or a small container may lack; each gives ENOENT where it is missing.
int LinkOpenFile(int fd, const PlacedFile& beside, const std::string& name) {
  if (Sys.LinkAt(fd, "", beside.Directory, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT || !HasName(fd)) return -1;
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  return Sys.LinkAt(AT_FDCWD, self.c_str(), beside.Directory, name.c_str(), AT_SYMLINK_FOLLOW);
}

// The last way: the name the source was found by, from its own directory, which may name
// another file by now; the new name is kept only when it is the open file.
int LinkByName(PlacedFile& source, const PlacedFile& beside, const std::string& name) {
  if (Sys.LinkAt(source.Directory, source.Name.c_str(), beside.Directory, name.c_str(), 0) != 0) {
    return -1;
  }
  struct stat linked;
  struct stat open;
  bool same = fstatat(beside.Directory, name.c_str(), &linked, AT_SYMLINK_NOFOLLOW) == 0 &&
              fstat(source.File.Handle, &open) == 0 && linked.st_dev == open.st_dev &&
              linked.st_ino == open.st_ino;
  if (same) return 0;
  Sys.UnlinkAt(beside.Directory, name.c_str(), 0);
  errno = ENOENT;
  return -1;
}

}  // namespace

// A name that exists already is never replaced (linkat refuses it), so the next one is tried.
int LinkBeside(PlacedFile& source, const PlacedFile& beside, std::string& name) {
  int fd = source.File.Handle;
  int error = WithFreshName(name, [&](const std::string& fresh) {
    if (LinkOpenFile(fd, beside, fresh) == 0) return 0;
    if (errno != ENOENT || !HasName(fd)) return -1;
    return LinkByName(source, beside, fresh);
  });
  if (error == 0) return 0;
  if (error == EEXIST) return ErrAccessDenied;
  return MapActingError(error);
}

int RenameOver(const PlacedFile& file, std::string_view from) {
  std::string host(from);
  if (Sys.RenameAt(file.Directory, host.c_str(), file.Directory, file.Name.c_str(), 0) != 0) {
    return MapActingError(errno);
  }
  return 0;
}

// A file system that knows no such rename gives EINVAL; an old kernel ENOSYS.
int ExchangeNames(const PlacedFile& file, std::string_view other) {
  std::string host(other);
  if (Sys.RenameAt(file.Directory, host.c_str(), file.Directory, file.Name.c_str(),
                   RENAME_EXCHANGE) == 0) {
    return 0;
  }
  return errno == EINVAL || errno == ENOSYS ? ErrNotSupported : MapActingError(errno);
}

int MoveAside(const PlacedFile& file, std::string& temporary) {
  int error = WithFreshName(temporary, [&](const std::string& fresh) {
    return Sys.RenameAt(file.Directory, file.Name.c_str(), file.Directory, fresh.c_str(),
                        RENAME_NOREPLACE);
  });
  if (error == 0) return 0;
  return error == EINVAL || error == ENOSYS ? ErrNotSupported : MapActingError(error);
}

int MoveBack(const PlacedFile& file, std::string_view temporary) {
  std::string host(temporary);
  if (Sys.RenameAt(file.Directory, host.c_str(), file.Directory, file.Name.c_str(),
                   RENAME_NOREPLACE) != 0) {
    return MapActingError(errno);
  }
  return 0;
}

int RemoveName(const PlacedFile& file, std::string_view name) {
  std::string host(name);
  if (Sys.UnlinkAt(file.Directory, host.c_str(), 0) != 0) return MapActingError(errno);
  return 0;
}

namespace {

// Linux gives no process a number above 2^22 (the ceiling of pid_max).
constexpr unsigned long LargestProcess = 1ul << 22;

// Whether the process is still running: a signal 0 reaches it, or is refused for its owner's sake.
bool Running(unsigned long pid) {
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

int LeftTemporaryNames(const PlacedFile& file, std::vector<std::string>& names) {
  names.clear();
  int fd = Sys.OpenAt(file.Directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return MapHostError(errno);
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    Sys.Close(fd);
    return MapHostError(error);
  }
  errno = 0;
  while (dirent* entry = Sys.ReadDir(dir)) {
    unsigned long pid = MakerOfTemporaryName(entry->d_name);
    bool ours = pid != 0 && pid <= LargestProcess;
    if (ours && pid != static_cast<unsigned long>(getpid()) && !Running(pid)) {
      names.emplace_back(entry->d_name);
    }
    errno = 0;
  }
  int error = errno;
  closedir(dir);
  std::sort(names.begin(), names.end());
  return error == 0 ? 0 : MapHostError(error);
}

// An empty file of a fresh name, made with O_EXCL so that nothing is overwritten, looked up in
// the other directory without following a link, then removed.
int ProbeSameDirectory(const PlacedFile& a, const PlacedFile& b, bool& same) {
  same = false;
  std::string name;
  int error = WithFreshName(name, [&](const std::string& fresh) {
    int fd = Sys.OpenAt(a.Directory, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return fd < 0 ? -1 : Sys.Close(fd);
  });
  if (error != 0) return MapActingError(error);
  struct stat made;
  struct stat seen;
  bool madeHere = fstatat(a.Directory, name.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0;
  same = madeHere && fstatat(b.Directory, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(seen.st_mode) && seen.st_size == 0;
  if (Sys.UnlinkAt(a.Directory, name.c_str(), 0) != 0) return MapActingError(errno);
  return 0;
}

int CanonicalHostDirectory(std::string_view hostPath, std::string& canonical) {
  if (hostPath.find('\0') != std::string_view::npos) return ErrPathNotFound;
  std::string path(hostPath);
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return errno == ENOENT ? ErrPathNotFound : MapHostError(errno);
  canonical = resolved;
  free(resolved);
  struct stat st;
  if (stat(canonical.c_str(), &st) != 0) return MapHostError(errno);
  return S_ISDIR(st.st_mode) ? 0 : ErrPathNotFound;
}

int SizeInView(std::string_view dosName, std::int64_t& size) {
  HostPlace place;
  int code = FindHostPlace(dosName, place);
  if (code != 0) return code;
  struct stat st;
  if (!place.Exists || place.Name.empty()) {
    code = ErrFileNotFound;
  } else if (fstatat(place.DirFd, place.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    code = MapHostError(errno);
  } else {
    size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
  }
  ReleaseHostPlace(place);
  return code;
}
