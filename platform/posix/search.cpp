#include "platform/posix/search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/listing_search.h"
#include "platform/platform.h"
#include "platform/posix/dir_listing.h"
#include "platform/posix/host_names.h"
#include "platform/posix/search_view.h"
#include "platform/posix/syscalls.h"
#include "platform/view.h"

// What this half holds of a search beyond its listing.
struct HostSearch {
  DIR* Dir = nullptr;
  int Fd = -1;
  std::string HostDir;    // the host directory it resolved to
  dev_t Device = 0;       // the file system of the directory, to tell mount points
  struct stat Self = {};  // the directory itself, which its entry "." shows (read here only)
  SortedNames Names;      // its own read's matching names, in the view's order, one per case
  // Files it delivered that wait to be opened through its directory on a worker: a closed search
  // keeps its directory until they have been.
  std::atomic<int> Unopened{0};
};

namespace {

// Searches the walk has closed whose directories files still wait to be opened through. The list
// outlives the run, as the searches on it do until the process ends.
std::vector<SearchState*>& ClosingSearches = *new std::vector<SearchState*>;

// Whether the walk's own searches open the regular files they deliver (see DeliverNext).
bool OpenWhenDelivered = false;

// What this half keeps of the entry delivered last (listing_search.h's LastDelivered).
struct {
  struct stat Seen;     // what the search saw of it: the check before it is opened
  int Fd = -1;          // the file or directory, when the search opened it to see it
  int OpenError = 0;    // errno of the directory's open that failed, which the walk meets
  bool File = false;    // a regular file the search read itself
  bool Wanted = false;  // the walk prepared its open
} Last;

// Whether the walk prepared the open of the last regular file delivered. A file it passes over
// (below or above its size limits) is only asked of the host by its name: opened to be seen, it
// cost an open and a close more, and a walk that accepted no file of /usr/share took 0.40 s
// against 0.26 s.
bool LastFileWanted = true;

// What the search saw of the entry delivered last.
const struct stat* SeenOfLast() {
  if (LastDelivered.Listed != nullptr) SeenOf(*LastDelivered.Listed, Last.Seen);
  return &Last.Seen;
}

// Reads the names of the open directory that match the pattern, in the view's order, and, when
// subdirs is given, those of them that may be subdirectories whose attributes the search admits
// as a directory's: the subdirectories a walk may enter from it. Gives the host's error when the
// directory cannot be read to its end.
int ReadMatchingNames(HostSearch& host, std::string_view pattern, std::uint8_t attrs,
                      std::vector<std::string>* subdirs) {
  int error = host.Names.Read(StreamOf(host.Dir), pattern);
  if (error == ENOMEM) OutOfMemoryStop();
  if (error != 0) return MapHostError(error);
  for (std::size_t i = 0; subdirs != nullptr && i < host.Names.Count(); ++i) {
    std::string_view name = host.Names.Name(i);
    if (!host.Names.Regular(i) && name != "." && name != ".." &&
        AttributesAdmit(AttrDirectory | HiddenByName(name), attrs)) {
      subdirs->emplace_back(name);
    }
  }
  return 0;
}

// Sees a name the directory read called a regular file by opening it, when the search may: the
// open that reads it follows at once, and a file asked of the host by its name first cost the
// walk a second lookup of the name, a seventh of a run on one CPU. Only a regular file is kept
// open; anything else, or an open that fails, leaves the name to be asked of the host.
int OpenToSee(const SearchState& state, std::size_t i, struct stat& st) {
  const HostSearch& host = *state.Host;
  std::string_view name = host.Names.Name(i);
  if (!OpenWhenDelivered || !LastFileWanted || !host.Names.Regular(i)) return -1;
  if (!AttributesAdmit(HiddenByName(name), state.Attrs)) return -1;
  int fd = Sys.OpenAt(host.Fd, name.data(), O_RDONLY | EntryReadFlags, 0);
  if (fd < 0) return -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
  Sys.Close(fd);
  return -1;
}

// Opens a subdirectory a walk may enter from the search as the walk would (OpenSearchDirectory),
// and sees it on that descriptor: the walk enters the directory it delivered at once, and asking
// the host of the name first cost a lookup and a stat more for every directory. An open that fails
// but for a changed entry (gone, a link, no directory) is kept as the walk's own failure, for a
// second open could pass over it; the name is then asked of the host as before.
int OpenDirectoryToSee(const SearchState& state, std::size_t i, struct stat& st, int& openError) {
  const HostSearch& host = *state.Host;
  std::string_view name = host.Names.Name(i);
  openError = 0;
  // A search recorded for the read-ahead: the walk may enter what was read ahead instead.
  if (state.Ahead != nullptr || host.Names.Regular(i) || name == "." || name == ".." ||
      !AttributesAdmit(AttrDirectory | HiddenByName(name), state.Attrs)) {
    return -1;
  }
  int fd = OpenAtRelieved(host.Fd, name.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) {
    if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) openError = errno;
    return -1;
  }
  if (fstat(fd, &st) == 0) return fd;
  Sys.Close(fd);
  return -1;
}

// Fills the entry from the next name that is a regular file or a directory the attributes admit,
// asking the host of it now.
bool DeliverNext(SearchState& state, SearchEntry& entry) {
  HostSearch& host = *state.Host;
  while (state.Next < host.Names.Count()) {
    std::size_t i = state.Next++;
    std::string_view name = host.Names.Name(i);
    struct stat st;
    int openError = 0;
    int fd = OpenToSee(state, i, st);
    if (fd < 0) fd = OpenDirectoryToSee(state, i, st, openError);
    if (IsSelf(name)) {
      st = host.Self;
    } else if (fd < 0 && fstatat(host.Fd, name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Removed since the directory was read; anything else is the run's end.
      if (errno == ENOENT) continue;
      int code = MapHostError(errno);
      if (RunCannotGoOn(code)) IoErrorStop(code);
      continue;
    }
    // A directory whose file system cannot be told is delivered: only a kernel's is passed by.
    std::uint8_t attr = 0;
    if (JudgeEntry(host.Fd, host.Device, name.data(), state.Attrs, st, OpenAtRelieved, attr) ==
        Judgement::PassedOver) {
      if (fd >= 0) Sys.Close(fd);
      continue;
    }
    entry.Attr = attr;
    entry.Time = PackedTime(st.st_mtime);
    entry.Size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
    entry.Name.Assign(name);
    NoteDelivered(state, name, host.Names.Twinned(i));
    Last.Seen = st;
    Last.Fd = fd;
    Last.OpenError = openError;
    Last.File = S_ISREG(st.st_mode);
    Last.Wanted = false;
    return true;
  }
  return false;
}

// What this half holds of a search the walk claimed from the read-ahead, below parent.
void ClaimedSearch(SearchState& state, const SearchState& parent, std::string_view name) {
  auto* host = new HostSearch;
  host->Dir = DirOf(state.Listing->Dir);
  host->Fd = state.Listing->Fd;
  host->HostDir = parent.Host->HostDir;
  if (!host->HostDir.empty() && host->HostDir.back() != '/') host->HostDir += '/';
  host->HostDir.append(name);
  host->Device = static_cast<dev_t>(state.Listing->Identity.Volume);
  state.Host = host;
}

// The walk's own read of a directory, whose entries are asked of the host as they are delivered.
int ReadSearch(SearchState& state, std::vector<std::string>* subdirs) {
  std::string hostDir;
  int fd = -1;
  struct stat st;
  int code = OpenSearchDirectory(state.DosDir, fd, hostDir, st);
  if (code != 0) return code;
  DIR* dirStream = fdopendir(fd);
  if (dirStream == nullptr) {
    code = MapHostError(errno);
    Sys.Close(fd);
    return code;
  }
  auto* host = new HostSearch;
  host->Dir = dirStream;
  host->Fd = fd;
  host->HostDir = std::move(hostDir);
  host->Device = st.st_dev;
  host->Self = st;
  code = ReadMatchingNames(*host, state.Pattern, state.Attrs, subdirs);
  if (code != 0) {
    closedir(host->Dir);
    delete host;
    return code;
  }
  state.Host = host;
  state.DeliverOwn = DeliverNext;
  return 0;
}

}  // namespace

void BeginHostSearch(const ShortString&) {
  ReleaseClosedSearches();
}

int StartHostSearch(SearchState& state, const SearchState* parent, std::string_view name,
                    std::vector<std::string>* subdirs) {
  if (state.Listing == nullptr) return ReadSearch(state, subdirs);
  ClaimedSearch(state, *parent, name);
  return 0;
}

// The search's own directory: the record takes it over and closes it.
bool DirectoryToRecord(SearchState& state, HostDirectoryStream*& dir, int& fd, bool& opened) {
  dir = StreamOf(state.Host->Dir);
  fd = state.Host->Fd;
  opened = false;
  return true;
}

// Closes the entry delivered last when the search opened it and nobody took it.
void ForgetHostDelivered() {
  if (LastDelivered.Owner != nullptr && Last.File) LastFileWanted = Last.Wanted;
  if (Last.Fd >= 0) Sys.Close(Last.Fd);
  Last.Fd = -1;
  Last.OpenError = 0;
  Last.File = false;
}

bool KeepClosedSearch(SearchState& state) {
  if (state.Host->Unopened.load(std::memory_order_acquire) == 0) return false;
  ClosingSearches.push_back(&state);
  // From here a closed search holds a directory it can give back.
  SetHandleRelief(ReliefClosedSearches, ReleaseClosedSearches);
  SetHandleRelief(ReliefSearchesAfterFiles, ReleaseClosedSearches);
  return true;
}

void FreeHostSearch(SearchState& state) {
  if (state.Ahead == nullptr) closedir(state.Host->Dir);
  delete state.Host;
}

bool ReadForCaseTwins(const SearchState& state, CaseTwins& twins) {
  int fd = Sys.OpenAt(state.Host->Fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    Sys.Close(fd);
    return false;
  }
  errno = 0;
  while (dirent* d = Sys.ReadDir(dir)) {
    std::string_view name(d->d_name);
    if (twins.Twin(name) && Addressable(name) && FileOrDirectory(fd, *d)) twins.Offer(name);
    errno = 0;
  }
  bool read = errno == 0;
  closedir(dir);
  return read;
}

bool ReleaseClosedSearches() {
  bool released = false;
  std::size_t kept = 0;
  for (SearchState* state : ClosingSearches) {
    if (state->Host->Unopened.load(std::memory_order_acquire) > 0) {
      ClosingSearches[kept++] = state;
    } else {
      FreeSearch(state);
      released = true;
    }
  }
  ClosingSearches.resize(kept);
  return released;
}

void HoldSearchDirectory(SearchState* search) {
  search->Host->Unopened.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseSearchDirectory(SearchState* search) {
  search->Host->Unopened.fetch_sub(1, std::memory_order_release);
}

int SearchDirectoryFd(const SearchState* search) {
  return search->Host->Fd;
}

bool FindOpenSearchBase(std::string_view expandedPath, std::size_t& dosLength, int& dirFd,
                        std::string& hostDir) {
  const SearchState* best = OpenSearchBelow(expandedPath);
  if (best == nullptr) return false;
  dosLength = best->DosDir.size();
  dirFd = best->Host->Fd;
  hostDir = best->Host->HostDir;
  return true;
}

SearchState* LastDeliveredEntry(std::string_view expandedPath, const std::string*& hostName,
                                const struct stat*& seen) {
  SearchState* owner = LastDeliveredAt(expandedPath);
  if (owner == nullptr) return nullptr;
  hostName = &LastDelivered.Name;
  seen = SeenOfLast();
  return owner;
}

void WantLastDelivered() {
  Last.Wanted = true;
}

int TakeLastDeliveredFd() {
  if (!Last.File) return -1;
  int fd = Last.Fd;
  Last.Fd = -1;
  return fd;
}

int TakeDeliveredDirectory(int& fd, struct stat& st) {
  fd = -1;
  if (LastDelivered.Owner == nullptr || Last.File) return 0;
  fd = Last.Fd;
  Last.Fd = -1;
  if (fd >= 0) st = Last.Seen;
  int error = Last.OpenError;
  Last.OpenError = 0;
  return error;
}

// The closed searches go first: they close their directories through the read-ahead.
void EndThreadsAhead() {
  ReleaseClosedSearches();
  EndSearchAhead();
}

void SetSearchesOpenFiles(bool open) {
  OpenWhenDelivered = open;
  LastFileWanted = true;
}

bool FindLastDelivered(std::string_view expandedPath, int& dirFd, std::string& hostName,
                       std::string& hostDir, const struct stat*& seen) {
  const SearchState* owner = LastDeliveredAt(expandedPath);
  if (owner == nullptr) return false;
  dirFd = owner->Host->Fd;
  hostName = LastDelivered.Name;
  hostDir = owner->Host->HostDir;
  seen = SeenOfLast();
  return true;
}
