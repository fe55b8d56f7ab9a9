// The companion's acts on copies: files held with their directory, their facts, and the calls
// that change names, all anchored in a directory descriptor and following no link.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/posix/host_names.h"
#include "platform/posix/syscalls.h"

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

// A name for a temporary link that no other run shares: hidden in the view, and short, so that it
// fits in any directory whatever the length of the copy's own name.
std::string TemporaryName(int attempt) {
  static unsigned counter = 0;
  return ".twinlyst-paths." + std::to_string(getpid()) + "." + std::to_string(++counter) + "." +
         std::to_string(attempt);
}

}  // namespace

int OpenPlaced(PlacedFile& file, std::string_view dosName) {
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

// The open file is linked through its /proc entry, which reaches the inode itself: a name that
// was swapped meanwhile is never what is linked, and a file removed meanwhile gives 2. A name
// that exists already is never replaced (linkat refuses it), so the next one is tried.
int LinkBeside(ByteFile& source, const PlacedFile& beside, std::string& name) {
  std::string self = "/proc/self/fd/" + std::to_string(source.Handle);
  for (int attempt = 0; attempt < TemporaryNameTries; ++attempt) {
    name = TemporaryName(attempt);
    if (Sys.LinkAt(AT_FDCWD, self.c_str(), beside.Directory, name.c_str(), AT_SYMLINK_FOLLOW) ==
        0) {
      return 0;
    }
    if (errno != EEXIST) break;
  }
  int code = errno == EEXIST ? ErrAccessDenied : MapActingError(errno);
  name.clear();
  return code;
}

int RenameOver(const PlacedFile& file, std::string_view from) {
  std::string host(from);
  if (Sys.RenameAt(file.Directory, host.c_str(), file.Directory, file.Name.c_str()) != 0) {
    return MapActingError(errno);
  }
  return 0;
}

int RemoveName(const PlacedFile& file, std::string_view name) {
  std::string host(name);
  if (Sys.UnlinkAt(file.Directory, host.c_str(), 0) != 0) return MapActingError(errno);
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
