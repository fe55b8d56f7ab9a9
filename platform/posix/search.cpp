#include "platform/posix/search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/ahead/read_ahead.h"
#include "platform/platform.h"
#include "platform/posix/dir_listing.h"
#include "platform/posix/host_names.h"
#include "platform/posix/search_view.h"
#include "platform/posix/syscalls.h"
#include "platform/view.h"

int SearchStatus = 0;

struct SearchState {
  DIR* Dir = nullptr;
  int Fd = -1;
  std::uint8_t Attrs = 0;
  std::string DosDir;     // the expanded directory part of the mask, ending in a backslash
  std::string HostDir;    // the host directory it resolved to
  dev_t Device = 0;       // the file system of the directory, to tell mount points
  struct stat Self = {};  // the directory itself, which its entry "." shows (read here only)
  std::string Pattern;    // the name pattern, which the subdirectories' searches repeat
  SortedNames Names;      // the matching names, in the view's order, one per case
  std::size_t Next = 0;
  const DirListing* Listing = nullptr;  // the entries read ahead, delivered in place of Names
  AheadNode* Ahead = nullptr;           // the read-ahead's record, which closes the directory
  // Files it delivered that wait to be opened through its directory on a worker: a closed search
  // keeps its directory until they have been.
  std::atomic<int> Unopened{0};
};

namespace {

// The searches open now, outermost first: the walk holds one per level of its branch.
std::vector<SearchState*> OpenSearches;
// Searches the walk has closed whose directories files still wait to be opened through. The list
// outlives the run, as the searches on it do until the process ends.
std::vector<SearchState*>& ClosingSearches = *new std::vector<SearchState*>;

// Closes a search's directory, through the read-ahead when it was recorded there.
void FreeSearch(SearchState* state) {
  if (state->Ahead != nullptr) {
    CloseSearchAhead(state->Ahead);
  } else {
    closedir(state->Dir);
  }
  delete state;
}

// Whether the walk's own searches open the regular files they deliver (see DeliverNext).
bool OpenWhenDelivered = false;

// The entry delivered last, so that opening it finds this very host file without a directory scan.
struct {
  SearchState* Owner = nullptr;
  std::string DosPath;
  std::string HostName;
  struct stat Seen;      // what the search saw of it: the check before it is opened
  int Fd = -1;           // the file or directory, when the search opened it to see it
  int OpenError = 0;     // errno of the directory's open that failed, which the walk meets
  bool File = false;     // a regular file
  bool Wanted = false;   // the walk prepared its open
  bool Twinned = false;  // names that differ from it only in case were left out for it
} Last;

// Whether the walk prepared the open of the last regular file delivered. A file it passes over
// (below or above its size limits) is only asked of the host by its name: opened to be seen, it
// cost an open and a close more, and a walk that accepted no file of /usr/share took 0.40 s
// against 0.26 s.
bool LastFileWanted = true;

// Forgets the entry delivered last, closing it when the search opened it and nobody took it.
void ForgetLast() {
  if (Last.Owner != nullptr && Last.File) LastFileWanted = Last.Wanted;
  Last.Owner = nullptr;
  if (Last.Fd >= 0) Sys.Close(Last.Fd);
  Last.Fd = -1;
  Last.OpenError = 0;
}

// Reads the names of the open directory that match the pattern, in the view's order, and, when
// subdirs is given, those of them that may be subdirectories whose attributes the search admits
// as a directory's: the subdirectories a walk may enter from it. Gives the host's error when the
// directory cannot be read to its end.
int ReadMatchingNames(SearchState& state, std::string_view pattern,
                      std::vector<std::string>* subdirs) {
  int error = state.Names.Read(StreamOf(state.Dir), pattern);
  if (error == ENOMEM) OutOfMemoryStop();
  if (error != 0) return MapHostError(error);
  for (std::size_t i = 0; subdirs != nullptr && i < state.Names.Count(); ++i) {
    std::string_view name = state.Names.Name(i);
    if (!state.Names.Regular(i) && name != "." && name != ".." &&
        AttributesAdmit(AttrDirectory | HiddenByName(name), state.Attrs)) {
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
  std::string_view name = state.Names.Name(i);
  if (!OpenWhenDelivered || !LastFileWanted || !state.Names.Regular(i)) return -1;
  if (!AttributesAdmit(HiddenByName(name), state.Attrs)) return -1;
  int fd = Sys.OpenAt(state.Fd, name.data(), O_RDONLY | EntryReadFlags, 0);
  if (fd < 0) return -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
  Sys.Close(fd);
  return -1;
}

// Opens a subdirectory a walk may enter from the search as the walk would (OpenHostDirectory),
// and sees it on that descriptor: the walk enters the directory it delivered at once, and asking
// the host of the name first cost a lookup and a stat more for every directory. An open that fails
// but for a changed entry (gone, a link, no directory) is kept as the walk's own failure, for a
// second open could pass over it; the name is then asked of the host as before.
int OpenDirectoryToSee(const SearchState& state, std::size_t i, struct stat& st, int& openError) {
  std::string_view name = state.Names.Name(i);
  openError = 0;
  // A search recorded for the read-ahead: the walk may enter what was read ahead instead.
  if (state.Ahead != nullptr || state.Names.Regular(i) || name == "." || name == ".." ||
      !AttributesAdmit(AttrDirectory | HiddenByName(name), state.Attrs)) {
    return -1;
  }
  int fd =
      OpenAtRelieved(state.Fd, name.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) {
    if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) openError = errno;
    return -1;
  }
  if (fstat(fd, &st) == 0) return fd;
  Sys.Close(fd);
  return -1;
}

// Fills the entry from the next name that is a regular file or a directory the attributes admit.
bool DeliverNext(SearchState& state, SearchEntry& entry) {
  while (state.Next < state.Names.Count()) {
    std::size_t i = state.Next++;
    std::string_view name = state.Names.Name(i);
    struct stat st;
    int openError = 0;
    int fd = OpenToSee(state, i, st);
    if (fd < 0) fd = OpenDirectoryToSee(state, i, st, openError);
    if (IsSelf(name)) {
      st = state.Self;
    } else if (fd < 0 && fstatat(state.Fd, name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Removed since the directory was read; anything else is the run's end.
      if (errno == ENOENT) continue;
      int code = MapHostError(errno);
      if (RunCannotGoOn(code)) IoErrorStop(code);
      continue;
    }
    // A directory whose file system cannot be told is delivered: only a kernel's is passed by.
    std::uint8_t attr = 0;
    if (JudgeEntry(state.Fd, state.Device, name.data(), state.Attrs, st, OpenAtRelieved, attr) ==
        Judgement::PassedOver) {
      if (fd >= 0) Sys.Close(fd);
      continue;
    }
    entry.Attr = attr;
    entry.Time = PackedTime(st.st_mtime);
    entry.Size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
    entry.Name.Assign(name);
    Last.Owner = &state;
    Last.DosPath.assign(state.DosDir).append(name);
    Last.HostName.assign(name);
    Last.Seen = st;
    Last.Fd = fd;
    Last.OpenError = openError;
    Last.File = S_ISREG(st.st_mode);
    Last.Wanted = false;
    Last.Twinned = state.Names.Twinned(i);
    return true;
  }
  return false;
}

// Fills the entry from the next entry that was read ahead: what the host said of it then.
bool DeliverListed(SearchState& state, SearchEntry& entry) {
  const DirListing& listing = *state.Listing;
  if (state.Next >= listing.Count) return false;
  const ListedEntry& listed = listing.Entries[state.Next++];
  std::string_view name = ListedName(listing, listed);
  entry.Attr = listed.Attr;
  entry.Time = listed.Time;
  entry.Size = listed.Size;
  entry.Name.Assign(name);
  Last.Owner = &state;
  Last.DosPath.assign(state.DosDir).append(name);
  Last.HostName.assign(name);
  SeenOf(listed, Last.Seen);
  Last.File = false;  // never opened to be seen: whether the walk wants it tells nothing
  Last.Twinned = listed.Twinned;
  return true;
}

// The innermost open search, when dir is one of its subdirectories searched with its pattern and
// attributes: the search the read-ahead may have read ahead of the walk.
SearchState* ParentSearch(std::string_view dir, std::string_view pattern, std::uint8_t attrs,
                          std::string_view& name) {
  if (OpenSearches.empty()) return nullptr;
  SearchState* parent = OpenSearches.back();
  std::size_t n = parent->DosDir.size();
  if (parent->Ahead == nullptr || parent->Pattern != pattern || parent->Attrs != attrs ||
      dir.size() <= n + 1 || dir.compare(0, n, parent->DosDir) != 0 || dir.back() != '\\') {
    return nullptr;
  }
  name = dir.substr(n, dir.size() - n - 1);
  return name.find('\\') == std::string_view::npos ? parent : nullptr;
}

// The search of a directory read ahead, which the walk claimed below parent.
SearchState* ClaimedSearch(AheadNode* node, const SearchState& parent, std::string_view name,
                           std::string_view dir, std::string_view pattern, std::uint8_t attrs) {
  const DirListing& listing = ClaimedListing(*node);
  auto* state = new SearchState;
  state->Dir = DirOf(listing.Dir);
  state->Fd = listing.Fd;
  state->Attrs = attrs;
  state->DosDir.assign(dir);
  state->HostDir = parent.HostDir;
  if (!state->HostDir.empty() && state->HostDir.back() != '/') state->HostDir += '/';
  state->HostDir.append(name);
  state->Device = static_cast<dev_t>(listing.Identity.Volume);
  state->Pattern.assign(pattern);
  state->Listing = &listing;
  state->Ahead = node;
  return state;
}

// The walk's own read of a directory, whose entries are asked of the host as they are delivered;
// recorded for the read-ahead when the claim allows. Gives null when the search fails.
SearchState* ReadSearch(const ShortString& dir, const std::string& pattern, std::uint8_t attrs,
                        const AheadClaim& claim) {
  std::string hostDir;
  int fd = -1;
  struct stat st;
  int code = OpenSearchDirectory(dir, fd, hostDir, st);
  if (code != 0) {
    EndFailedSearch(code);
    return nullptr;
  }
  DIR* dirStream = fdopendir(fd);
  if (dirStream == nullptr) {
    code = MapHostError(errno);
    Sys.Close(fd);
    EndFailedSearch(code);
    return nullptr;
  }
  auto* state = new SearchState;
  state->Dir = dirStream;
  state->Fd = fd;
  state->Attrs = attrs;
  state->DosDir.assign(dir.View());
  state->HostDir = std::move(hostDir);
  state->Device = st.st_dev;
  state->Self = st;
  state->Pattern = pattern;
  std::vector<std::string> subdirs;
  code = ReadMatchingNames(*state, pattern, claim.Recordable ? &subdirs : nullptr);
  if (code != 0) {
    closedir(state->Dir);
    delete state;
    EndFailedSearch(code);
    return nullptr;
  }
  state->Ahead = RecordSearchAhead(claim, StreamOf(state->Dir), dirfd(state->Dir), dir.Length(),
                                   pattern, attrs, subdirs);
  return state;
}

}  // namespace

void SearchFirst(std::string_view mask, std::uint8_t attrs, SearchEntry& entry) {
  if (entry.State != nullptr) SearchClose(entry);
  ReleaseClosedSearches();
  ShortString dir;
  std::string pattern;
  SplitMask(mask, dir, pattern);
  std::string_view name;
  SearchState* parent = ParentSearch(dir, pattern, attrs, name);
  AheadClaim claim = ClaimSearchAhead(parent != nullptr ? parent->Ahead : nullptr, name);
  SearchState* state = claim.Ready != nullptr
                           ? ClaimedSearch(claim.Ready, *parent, name, dir, pattern, attrs)
                           : ReadSearch(dir, pattern, attrs, claim);
  if (state == nullptr) return;
  OpenSearches.push_back(state);
  entry.State = state;
  SearchStatus = 0;
  SearchNext(entry);
}

void SearchNext(SearchEntry& entry) {
  if (entry.State == nullptr) {
    SearchStatus = ErrNoMoreFiles;
    return;
  }
  SearchState& state = *entry.State;
  ForgetLast();
  bool delivered =
      state.Listing != nullptr ? DeliverListed(state, entry) : DeliverNext(state, entry);
  SearchStatus = delivered ? 0 : ErrNoMoreFiles;
}

void SearchClose(SearchEntry& entry) {
  SearchState* state = entry.State;
  if (state == nullptr) return;
  if (Last.Owner == state) ForgetLast();
  OpenSearches.erase(std::remove(OpenSearches.begin(), OpenSearches.end(), state),
                     OpenSearches.end());
  entry.State = nullptr;
  if (state->Unopened.load(std::memory_order_acquire) > 0) {
    ClosingSearches.push_back(state);
    // From here a closed search holds a directory it can give back.
    SetHandleRelief(ReliefClosedSearches, ReleaseClosedSearches);
    SetHandleRelief(ReliefSearchesAfterFiles, ReleaseClosedSearches);
  } else {
    FreeSearch(state);
  }
}

// Read again only for an entry that has a twin, which is rare: the names left out are kept
// nowhere, least of all in what is read ahead.
bool CaseTwinOf(const SearchEntry& entry, ShortString& twin) {
  if (entry.State == nullptr || Last.Owner != entry.State || !Last.Twinned) return false;
  int fd = Sys.OpenAt(entry.State->Fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    Sys.Close(fd);
    return false;
  }
  std::string first;
  errno = 0;
  while (dirent* d = Sys.ReadDir(dir)) {
    std::string_view name(d->d_name);
    if (name != Last.HostName && EqualIgnoringCase(name, Last.HostName) && Addressable(name) &&
        FileOrDirectory(fd, *d) && (first.empty() || ViewOrder(name, first))) {
      first.assign(name);
    }
    errno = 0;
  }
  // A read that failed part of the way may have missed the first twin: no name rather than
  // another one.
  bool read = errno == 0;
  closedir(dir);
  twin.Assign(first);
  return read && !first.empty();
}

bool ReleaseClosedSearches() {
  bool released = false;
  std::size_t kept = 0;
  for (SearchState* state : ClosingSearches) {
    if (state->Unopened.load(std::memory_order_acquire) > 0) {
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
  search->Unopened.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseSearchDirectory(SearchState* search) {
  search->Unopened.fetch_sub(1, std::memory_order_release);
}

int SearchDirectoryFd(const SearchState* search) {
  return search->Fd;
}

bool FindOpenSearchBase(std::string_view expandedPath, std::size_t& dosLength, int& dirFd,
                        std::string& hostDir) {
  const SearchState* best = nullptr;
  for (const SearchState* s : OpenSearches) {
    std::size_t n = s->DosDir.size();
    if (n <= expandedPath.size() && (best == nullptr || n > best->DosDir.size()) &&
        EqualIgnoringCase(expandedPath.substr(0, n), s->DosDir)) {
      best = s;
    }
  }
  if (best == nullptr) return false;
  dosLength = best->DosDir.size();
  dirFd = best->Fd;
  hostDir = best->HostDir;
  return true;
}

SearchState* LastDeliveredEntry(std::string_view expandedPath, const std::string*& hostName,
                                const struct stat*& seen) {
  if (Last.Owner == nullptr || !EqualIgnoringCase(expandedPath, Last.DosPath)) return nullptr;
  hostName = &Last.HostName;
  seen = &Last.Seen;
  return Last.Owner;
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
  if (Last.Owner == nullptr || Last.File) return 0;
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
  if (Last.Owner == nullptr || !EqualIgnoringCase(expandedPath, Last.DosPath)) return false;
  dirFd = Last.Owner->Fd;
  hostName = Last.HostName;
  hostDir = Last.Owner->HostDir;
  seen = &Last.Seen;
  return true;
}
