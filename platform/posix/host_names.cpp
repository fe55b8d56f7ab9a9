#include "platform/posix/host_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/search.h"
#include "platform/posix/syscalls.h"
#include "platform/view.h"

namespace {

constexpr int DirectoryFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The host's root, held open for the run: every absolute name starts from it.
int RootFd() {
  static int root = -1;
  if (root < 0) root = OpenAtRelieved(AT_FDCWD, "/", DirectoryFlags, 0);
  return root;
}

std::string JoinHost(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path.append(name);
  return path;
}

// Whether a stat result is of an entry the view holds.
bool ViewType(const struct stat& st) {
  return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

// The names of a directory read lately, by their lower-cased form: each the first of the view's
// entries of that form in the view's order. Resolving many names that are not spelled as on the
// host (a report's lower-cased paths) then reads each directory once, not once per name.
struct FoldedDirectory {
  dev_t Device = 0;
  ino_t Inode = 0;
  timespec Changed = {};  // a directory that gains or loses an entry is read again
  std::unordered_map<std::string, std::string> Names;
};

constexpr std::size_t FoldedDirectories = 8;
std::vector<FoldedDirectory> RecentDirectories;  // the most recent first

std::string LowerCased(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = LowerAscii(c);
  return folded;
}

// Reads an open directory's names into a folded index. Gives the host's error when it cannot.
int FoldDirectory(int dirFd, FoldedDirectory& folded) {
  int listFd = OpenAtRelieved(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (listFd < 0) return errno == EACCES ? ErrFileNotFound : MapHostError(errno);
  DIR* dir = fdopendir(listFd);
  if (dir == nullptr) {
    int code = MapHostError(errno);
    Sys.Close(listFd);
    return code;
  }
  errno = 0;
  while (dirent* d = Sys.ReadDir(dir)) {
    std::string_view candidate(d->d_name);
    auto [it, added] = folded.Names.try_emplace(LowerCased(candidate));
    if ((added || ViewOrder(candidate, it->second)) && InView(dirfd(dir), d->d_name)) {
      it->second.assign(candidate);
    } else if (added) {
      folded.Names.erase(it);
    }
    errno = 0;
  }
  int readError = errno;
  closedir(dir);
  return readError != 0 ? MapHostError(readError) : 0;
}

// The folded index of an open directory, read again when it has changed since.
int FoldedIndex(int dirFd, const FoldedDirectory*& index) {
  struct stat st;
  if (fstatat(dirFd, ".", &st, 0) != 0) return MapHostError(errno);
  for (std::size_t i = 0; i < RecentDirectories.size(); ++i) {
    const FoldedDirectory& f = RecentDirectories[i];
    if (f.Device == st.st_dev && f.Inode == st.st_ino && f.Changed.tv_sec == st.st_mtim.tv_sec &&
        f.Changed.tv_nsec == st.st_mtim.tv_nsec) {
      std::rotate(RecentDirectories.begin(),
                  RecentDirectories.begin() + static_cast<std::ptrdiff_t>(i),
                  RecentDirectories.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      index = &RecentDirectories.front();
      return 0;
    }
  }
  FoldedDirectory fresh;
  fresh.Device = st.st_dev;
  fresh.Inode = st.st_ino;
  fresh.Changed = st.st_mtim;
  int code = FoldDirectory(dirFd, fresh);
  if (code != 0) return code;
  if (RecentDirectories.size() == FoldedDirectories) RecentDirectories.pop_back();
  RecentDirectories.insert(RecentDirectories.begin(), std::move(fresh));
  index = &RecentDirectories.front();
  return 0;
}

// Finds one name in a host directory ignoring ASCII case among the entries the view holds: an
// exact match first, otherwise the first match in the view's order. Gives 2 when nothing matches.
int FindComponent(int dirFd, std::string_view name, std::string& found) {
  found.assign(name);
  if (InView(dirFd, found.c_str())) return 0;
  const FoldedDirectory* index = nullptr;
  int code = FoldedIndex(dirFd, index);
  if (code != 0) return code;
  auto it = index->Names.find(LowerCased(name));
  if (it == index->Names.end()) return ErrFileNotFound;
  found = it->second;
  // Changed within the clock's grain since the directory was read: a fresh look settles it.
  if (InView(dirFd, found.c_str())) return 0;
  RecentDirectories.erase(RecentDirectories.begin());
  code = FoldedIndex(dirFd, index);
  if (code != 0) return code;
  it = index->Names.find(LowerCased(name));
  if (it == index->Names.end()) return ErrFileNotFound;
  found = it->second;
  return 0;
}

// The code of a directory on the way that could not be opened: a link, a file or nothing where a
// directory was is no way into the tree (3).
int WayError() {
  return (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) ? ErrPathNotFound
                                                                 : MapHostError(errno);
}

// The code of a last component that could not be opened: a link there names nothing (2).
int EntryError() {
  return (errno == ENOENT || errno == ELOOP) ? ErrFileNotFound : MapHostError(errno);
}

// Takes the next directory of the way: the place's directory becomes that subdirectory.
int EnterDirectory(HostPlace& place, const std::string& hostName) {
  int fd = OpenAtRelieved(place.DirFd, hostName.c_str(), DirectoryFlags, 0);
  if (fd < 0) {
    return WayError();
  }
  if (place.OwnsDirFd) Sys.Close(place.DirFd);
  place.DirFd = fd;
  place.OwnsDirFd = true;
  place.HostPath = JoinHost(place.HostPath, hostName);
  return 0;
}

// The place where resolving an expanded name starts, and the part of the name left after it.
int StartPlace(std::string_view dos, HostPlace& place, std::string_view& rest) {
  std::size_t baseLength = 0;
  if (FindOpenSearchBase(dos, baseLength, place.DirFd, place.HostPath)) {
    rest = dos.substr(baseLength);
    return 0;
  }
  if (dos.size() >= 2 && dos[1] == ':') {
    if (dos[0] != 'C' || dos.size() < 3 || dos[2] != '\\') return ErrPathNotFound;
    place.DirFd = RootFd();
    if (place.DirFd < 0) return MapHostError(errno);
    place.HostPath = "/";
    rest = dos.substr(3);
    return 0;
  }
  // A name that stayed relative: the working directory could not be named in the view.
  place.DirFd = AT_FDCWD;
  rest = dos;
  return 0;
}

// Walks the components of rest from the place's directory; the last one becomes its Name.
int WalkComponents(std::string_view rest, HostPlace& place) {
  while (!rest.empty()) {
    std::size_t end = rest.find('\\');
    bool last = end == std::string_view::npos;
    std::string_view component = rest.substr(0, last ? rest.size() : end);
    rest.remove_prefix(last ? rest.size() : end + 1);
    std::string found;
    int code =
        Addressable(component) ? FindComponent(place.DirFd, component, found) : ErrFileNotFound;
    if (code == ErrFileNotFound && !last) return ErrPathNotFound;
    if (code != 0 && code != ErrFileNotFound) return code;
    if (last) {
      place.Exists = code == 0;
      place.Name = code == 0 ? found : std::string(component);
      place.HostPath = JoinHost(place.HostPath, place.Name);
      return 0;
    }
    code = EnterDirectory(place, found);
    if (code != 0) return code;
  }
  place.Exists = true;  // the name ends in a backslash: the directory itself
  return 0;
}

// Whether two stat results are of one file.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int OpenSeenEntry(int dirFd, const char* name, const struct stat& before, int accessFlags,
                  bool relieved, int& fd, std::int64_t& size) {
  if (S_ISDIR(before.st_mode)) return ErrAccessDenied;
  if (!S_ISREG(before.st_mode)) return ErrFileNotFound;
  int flags = accessFlags | EntryReadFlags;
  fd = relieved ? OpenAtRelieved(dirFd, name, flags, 0) : Sys.OpenAt(dirFd, name, flags, 0);
  if (fd < 0) return EntryError();
  struct stat after;
  if (fstat(fd, &after) != 0 || !S_ISREG(after.st_mode) || !SameFile(before, after)) {
    Sys.Close(fd);
    fd = -1;
    return ErrFileNotFound;
  }
  size = static_cast<std::int64_t>(after.st_size);
  return 0;
}

namespace {

// Opens the place's entry for reading when it is a regular file, and checks what was opened. The
// type is known before the open: from the search that just delivered the entry, else asked here.
int OpenPlaceForReading(const HostPlace& place, int accessFlags, int& fd, std::int64_t& size) {
  struct stat before;
  if (place.Seen != nullptr) {
    before = *place.Seen;
  } else if (fstatat(place.DirFd, place.Name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? ErrFileNotFound : MapHostError(errno);
  }
  return OpenSeenEntry(place.DirFd, place.Name.c_str(), before, accessFlags, true, fd, size);
}

}  // namespace

bool InView(int dirFd, const char* name) {
  struct stat st;
  return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && ViewType(st);
}

int FindHostPlace(std::string_view dosName, HostPlace& place) {
  place = HostPlace();
  ShortString dos = ExpandPath(dosName);
  if (FindLastDelivered(dos, place.DirFd, place.Name, place.HostPath, place.Seen)) {
    // The entry the search just delivered: its own host file, without a directory scan.
    place.Exists = true;
    place.HostPath = JoinHost(place.HostPath, place.Name);
    return 0;
  }
  std::string_view rest;
  int code = StartPlace(dos, place, rest);
  if (code == 0) code = WalkComponents(rest, place);
  if (code != 0) ReleaseHostPlace(place);
  return code;
}

void ReleaseHostPlace(HostPlace& place) {
  if (place.OwnsDirFd) Sys.Close(place.DirFd);
  place.DirFd = -1;
  place.OwnsDirFd = false;
}

int OpenRegularFile(std::string_view dosName, int accessFlags, int& fd, std::int64_t& size) {
  HostPlace place;
  int code = OpenRegularFileKeepingPlace(dosName, accessFlags, fd, size, place);
  ReleaseHostPlace(place);
  return code;
}

int OpenRegularFileKeepingPlace(std::string_view dosName, int accessFlags, int& fd,
                                std::int64_t& size, HostPlace& place) {
  fd = -1;
  int code = FindHostPlace(dosName, place);
  if (code != 0) return code;
  if (!place.Exists) code = ErrFileNotFound;
  if (code == 0) code = place.Name.empty() ? ErrAccessDenied : 0;
  if (code == 0) code = OpenPlaceForReading(place, accessFlags, fd, size);
  if (code != 0) ReleaseHostPlace(place);
  return code;
}

int OpenNamedInput(std::string_view dosName, int& fd) {
  fd = -1;
  HostPlace place;
  int code = FindHostPlace(dosName, place);
  if (code != 0) return code;
  struct stat st;
  if (place.Name.empty()) {
    code = ErrAccessDenied;
  } else if (place.Exists) {
    std::int64_t size = 0;
    code = OpenPlaceForReading(place, O_RDONLY, fd, size);
  } else if (fstatat(place.DirFd, place.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
             S_ISLNK(st.st_mode)) {
    code = ErrFileNotFound;
  } else {
    // Not in the view, but named exactly: a FIFO or a device the user gave as a list.
    fd = OpenAtRelieved(place.DirFd, place.Name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) code = EntryError();
  }
  ReleaseHostPlace(place);
  return code;
}

int OpenOutputFile(std::string_view dosName, int& fd) {
  fd = -1;
  HostPlace place;
  int code = FindHostPlace(dosName, place);
  if (code != 0) return code;
  if (place.Name.empty()) {
    ReleaseHostPlace(place);
    return ErrAccessDenied;
  }
  // Non-blocking only for the open itself: a FIFO without a reader must not hang the run.
  fd = OpenAtRelieved(place.DirFd, place.Name.c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                      0666);
  if (fd < 0) {
    code = errno == ENOENT ? ErrPathNotFound : MapHostError(errno);
  } else if (fcntl(fd, F_SETFL, 0) != 0) {
    code = MapHostError(errno);
    Sys.Close(fd);
    fd = -1;
  }
  ReleaseHostPlace(place);
  return code;
}

namespace {

// Whether the view's directory dir (with its backslash) is the subdirectory the innermost open
// search delivered last, which resolving dir would reach from that search: its descriptor, the
// entry's host name and the search's host directory then.
bool IsDirectoryJustDelivered(std::string_view dir, int& dirFd, std::string& hostName,
                              std::string& ownerDir) {
  if (dir.size() < 2 || dir.back() != '\\') return false;
  std::string_view entry = dir.substr(0, dir.size() - 1);
  const struct stat* seen = nullptr;
  if (!FindLastDelivered(entry, dirFd, hostName, ownerDir, seen) || !S_ISDIR(seen->st_mode) ||
      hostName == "." || hostName == "..") {
    return false;
  }
  // Only when resolving would start from the same search: no open search lies deeper.
  std::size_t baseLength = 0;
  int baseFd = -1;
  std::string baseDir;
  return FindOpenSearchBase(dir, baseLength, baseFd, baseDir) && baseFd == dirFd &&
         baseLength + hostName.size() == entry.size();
}

// Opens the subdirectory a search just delivered at once through that search's directory, by the
// host's own name: the stat and the way in that resolving the name would take again are the
// search's. Gives false, holding nothing, when the name is not that entry or the entry is no
// longer a directory there; resolving the name then decides, as for any other name.
bool OpenDeliveredDirectory(std::string_view expandedDir, int& fd, std::string& hostDir,
                            struct stat& st, int& code) {
  ShortString dos = ExpandPath(expandedDir);
  int dirFd = -1;
  std::string hostName;
  std::string ownerDir;
  if (!IsDirectoryJustDelivered(dos.View(), dirFd, hostName, ownerDir)) return false;
  hostDir = JoinHost(ownerDir, hostName);
  // The search opened it to see it already, or met the walk's failure doing so.
  struct stat seenOpen;
  int openError = TakeDeliveredDirectory(fd, seenOpen);
  if (openError != 0) {
    errno = openError;
    code = WayError();
    return true;
  }
  if (fd >= 0) {
    st = seenOpen;
    code = 0;
    return true;
  }
  fd = OpenAtRelieved(dirFd, hostName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) {
    // Gone, a link or no directory now: the entry changed since the search saw it.
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return false;
    code = WayError();
    return true;
  }
  code = fstat(fd, &st) != 0 ? MapHostError(errno) : 0;
  if (code != 0) {
    Sys.Close(fd);
    fd = -1;
  }
  return true;
}

}  // namespace

int OpenSearchDirectory(std::string_view expandedDir, int& fd, std::string& hostDir,
                        struct stat& st) {
  fd = -1;
  int delivered = 0;
  if (OpenDeliveredDirectory(expandedDir, fd, hostDir, st, delivered)) return delivered;
  HostPlace place;
  int code = FindHostPlace(expandedDir, place);
  if (code == ErrFileNotFound) return ErrPathNotFound;
  if (code != 0) return code;
  const char* name = place.Name.empty() ? "." : place.Name.c_str();
  if (!place.Exists) {
    code = ErrPathNotFound;
  } else {
    fd = OpenAtRelieved(place.DirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
      code = WayError();
    } else if (fstat(fd, &st) != 0) {
      code = MapHostError(errno);
      Sys.Close(fd);
      fd = -1;
    }
  }
  hostDir = place.HostPath;
  ReleaseHostPlace(place);
  return code;
}

int HostPathOf(std::string_view dosName, std::string& hostPath) {
  HostPlace place;
  int code = FindHostPlace(dosName, place);
  if (code == 0 && !place.Exists) code = ErrFileNotFound;
  if (code == 0) hostPath = place.HostPath;
  ReleaseHostPlace(place);
  return code;
}
