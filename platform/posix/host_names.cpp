#include "platform/posix/host_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/syscalls.h"
#include "platform/view.h"

namespace {

std::string JoinHost(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path.append(name);
  return path;
}

// The host path that an expanded DOS path names when every component is spelled as on the host.
int DosToHost(std::string_view dos, std::string& host) {
  if (dos.size() < 3 || dos[0] != 'C' || dos[1] != ':' || dos[2] != '\\') return ErrPathNotFound;
  host.assign(dos.substr(2));
  for (char& c : host) {
    if (c == '\\') c = '/';
  }
  return 0;
}

// Finds one name in a host directory ignoring ASCII case: an exact match first, otherwise the first
// match in the view's order. Gives 2 when nothing matches.
int FindComponent(const std::string& hostDir, std::string_view name, std::string& found) {
  struct stat st;
  std::string exact = JoinHost(hostDir, name);
  if (lstat(exact.c_str(), &st) == 0) {
    found.assign(name);
    return 0;
  }
  if (errno != ENOENT) return errno == ENOTDIR ? ErrPathNotFound : MapHostError(errno);
  DIR* dir = opendir(hostDir.c_str());
  if (dir == nullptr) return errno == ENOENT ? ErrPathNotFound : MapHostError(errno);
  found.clear();
  while (dirent* d = readdir(dir)) {
    std::string_view candidate(d->d_name);
    if (EqualIgnoringCase(candidate, name) && (found.empty() || ViewOrder(candidate, found))) {
      found.assign(candidate);
    }
  }
  closedir(dir);
  return found.empty() ? ErrFileNotFound : 0;
}

// Resolves an expanded DOS path component by component. A missing last component is kept as
// given when it may be created; otherwise it gives 2, and a missing directory on the way 3.
int ResolveComponents(std::string_view dos, bool mayCreateLast, std::string& host) {
  if (dos.size() < 3 || dos[0] != 'C' || dos[1] != ':' || dos[2] != '\\') return ErrPathNotFound;
  std::size_t done = 3;
  host = "/";
  std::size_t baseLength = 0;
  std::string baseHost;
  if (FindOpenSearchBase(dos, baseLength, baseHost)) {
    done = baseLength;
    host = baseHost;
  }
  bool trailing = dos.back() == '\\' && dos.size() > done;
  while (done < dos.size()) {
    std::size_t end = dos.find('\\', done);
    if (end == std::string_view::npos) end = dos.size();
    std::string_view component = dos.substr(done, end - done);
    bool last = end >= dos.size() - (trailing ? 1 : 0);
    std::string found;
    int code = FindComponent(host, component, found);
    if (code == ErrFileNotFound) {
      if (!last) return ErrPathNotFound;
      if (!mayCreateLast) return ErrFileNotFound;
      found.assign(component);
    } else if (code != 0) {
      return code;
    }
    host = JoinHost(host, found);
    done = end + 1;
  }
  if (trailing) host += '/';
  return 0;
}

}  // namespace

int ResolveHostDirectory(std::string_view expandedDir, std::string& hostDir) {
  std::string_view dir = expandedDir;
  if (dir.size() > 3 && dir.back() == '\\') dir.remove_suffix(1);
  int code = DosToHost(dir, hostDir);
  if (code != 0) return code;
  struct stat st;
  if (stat(hostDir.c_str(), &st) == 0) return 0;
  if (errno != ENOENT && errno != ENOTDIR) return MapHostError(errno);
  code = ResolveComponents(dir, false, hostDir);
  return code == ErrFileNotFound ? ErrPathNotFound : code;
}

namespace {

// Whether a name lies in a directory a search is reading now. Such a name is held to what the
// search itself would deliver, a regular file reached without a link: a path cut short by the walk
// may name a sibling that is a link, a device or a FIFO.
bool InSearchedDirectory(std::string_view dos) {
  std::size_t baseLength = 0;
  std::string baseHost;
  return FindOpenSearchBase(dos, baseLength, baseHost) && dos.find('\\', baseLength) == dos.npos;
}

// Opens a host path; a strict open refuses links and everything but regular files.
int OpenHostPath(const std::string& host, int flags, int mode, bool strict, int& fd) {
  fd = Sys.Open(host.c_str(), flags | (strict ? O_NOFOLLOW : 0), static_cast<mode_t>(mode));
  if (fd < 0) return errno == ENOENT ? ErrFileNotFound : MapHostError(errno);
  struct stat st;
  if (strict && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    Sys.Close(fd);
    fd = -1;
    return ErrAccessDenied;
  }
  return 0;
}

}  // namespace

int OpenHostName(std::string_view dosName, int flags, int mode, int& fd) {
  fd = -1;
  ShortString dos = ExpandPath(dosName);
  std::string host;
  int dirFd = -1;
  if (FindLastDelivered(dos, dirFd, host)) {
    // The file the search just delivered: never a link put in its place since.
    fd = Sys.OpenAt(dirFd, host.c_str(), flags | O_NOFOLLOW, static_cast<mode_t>(mode));
    return fd >= 0 ? 0 : MapHostError(errno);
  }
  bool strict = InSearchedDirectory(dos);
  bool creating = (flags & O_CREAT) != 0;
  // A created file must replace the one whose name differs only in case, so it is resolved first.
  int code = creating ? ResolveComponents(dos, true, host) : DosToHost(dos, host);
  if (code != 0) return code;
  code = OpenHostPath(host, flags, mode, strict, fd);
  if (code == ErrFileNotFound && creating) return ErrPathNotFound;
  if (creating || (code != ErrFileNotFound && code != ErrPathNotFound)) return code;
  code = ResolveComponents(dos, false, host);
  if (code != 0) return code;
  return OpenHostPath(host, flags, mode, strict, fd);
}

int HostPathOf(std::string_view dosName, std::string& hostPath) {
  return ResolveComponents(ExpandPath(dosName), false, hostPath);
}
