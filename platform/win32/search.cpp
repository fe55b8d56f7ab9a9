#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ahead/read_ahead.h"
#include "platform/host_io.h"
#include "platform/platform.h"
#include "platform/view.h"
#include "platform/win32/dir_listing.h"
#include "platform/win32/host_names.h"
#include "platform/win32/syscalls.h"

int SearchStatus = 0;

// A search delivers the entries of one listing: the one the walk read itself as the search
// started, or the one read ahead of it, which the walk claimed.
struct SearchState {
  DirListing* Own = nullptr;            // read by the walk itself, freed with the search
  const DirListing* Listing = nullptr;  // the entries delivered, in the view's order
  AheadNode* Ahead = nullptr;           // the read-ahead's record, which closes its directory
  std::size_t Next = 0;
  std::uint8_t Attrs = 0;
  std::string DosDir;   // the expanded directory part of the mask, ending in a backslash
  std::string Pattern;  // the name pattern, which the subdirectories' searches repeat
};

namespace {

// The searches open now, outermost first: the walk holds one per level of its branch.
std::vector<SearchState*> OpenSearches;

// The blocks the walk's own reads grow, kept from one directory to the next.
ListingScratch WalkScratch;

// The entry delivered last, as the host spells it: the walk opens it lower-cased, which a
// case-sensitive directory would not find, and which wine finds only by reading the directory.
struct {
  const SearchState* Owner = nullptr;
  std::string DosPath;
  std::string Name;
  bool Twinned = false;  // names that differ from it only in case were left out for it
} Last;

// What the host's search gives of one entry.
FoundEntry FoundOf(const WIN32_FIND_DATAW& found) {
  FoundEntry entry;
  entry.Name = found.cFileName;
  entry.Attributes = found.dwFileAttributes;
  entry.ReparseTag = found.dwReserved0;
  entry.LastWrite = found.ftLastWriteTime;
  entry.Size = static_cast<std::int64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
  return entry;
}

// Opens a directory's listing; when the process has no handles left, each round of the relief
// that frees some gives it one retry.
HANDLE FindFirst(const std::wstring& all, WIN32_FIND_DATAW& found) {
  auto find = [&] {
    return FindFirstFileExW(all.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                            FIND_FIRST_EX_LARGE_FETCH);
  };
  HANDLE handle = find();
  for (int round = 0; round < HandleReliefRounds && handle == INVALID_HANDLE_VALUE &&
                      GetLastError() == ERROR_TOO_MANY_OPEN_FILES;
       ++round) {
    if (RelieveHandles(round)) handle = find();
  }
  return handle;
}

// Reads every entry of a directory that matches the pattern into the listing a search for attrs
// delivers, in the view's order. The view's own matching is used, not the host's, which also
// matches the short 8.3 names.
int ReadMatchingEntries(std::string_view dir, std::string_view pattern, std::uint8_t attrs,
                        DirListing*& listing) {
  std::wstring all = LongHostPath(std::string(dir) + "*");
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirst(all, found);
  ListingBuilder builder(WalkScratch, 0);
  if (find == INVALID_HANDLE_VALUE) {
    // A drive's root has no "." and "..": an empty root is a directory without entries.
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return MapHostError(error);
  } else {
    ListingLimits limits;
    limits.Entries = UINT32_MAX;
    limits.NameBytes = UINT32_MAX;
    do {
      if (!builder.Add(FoundOf(found), pattern, limits)) OutOfMemoryStop();
    } while (FindNextFileW(find, &found));
    DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES) return MapHostError(error);
  }
  builder.SortAndCollapse();
  listing = builder.Make(attrs);
  if (listing == nullptr) OutOfMemoryStop();
  return 0;
}

// Closes a search's directory, through the read-ahead when it was recorded there.
void FreeSearch(SearchState* state) {
  if (state->Ahead != nullptr) CloseSearchAhead(state->Ahead);
  FreeListing(state->Own);
  delete state;
}

// Records the walk's own search for the read-ahead, with a handle of its directory that the
// subdirectories are opened from; a directory that cannot be opened so is not recorded.
void Record(SearchState& state, const AheadClaim& claim, std::size_t dosLength) {
  const DirListing& listing = *state.Own;
  if (!claim.Recordable || listing.SubdirCount == 0) return;
  HANDLE handle =
      Sys.CreateFile(LongHostPath(state.DosDir).c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) return;
  int number = KeepDirectoryHandle(handle);
  if (number < 0) return;
  std::vector<std::string> subdirs;
  for (std::uint32_t k = 0; k < listing.SubdirCount; ++k) {
    subdirs.emplace_back(ListedName(listing, listing.Entries[listing.Subdirs[k]]));
  }
  state.Ahead = RecordSearchAhead(claim, DirectoryStreamOf(number), number, dosLength,
                                  state.Pattern, state.Attrs, subdirs);
  if (state.Ahead == nullptr) CloseDirectoryHandle(number);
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

// The walk's own read of a directory, recorded for the read-ahead when the claim allows; null,
// the search ended, when it fails.
SearchState* ReadSearch(const ShortString& dir, const std::string& pattern, std::uint8_t attrs,
                        const AheadClaim& claim) {
  DirListing* listing = nullptr;
  int code = ReadMatchingEntries(dir, pattern, attrs, listing);
  if (code != 0) {
    EndFailedSearch(code);
    return nullptr;
  }
  auto* state = new SearchState;
  state->Own = listing;
  state->Listing = listing;
  state->Attrs = attrs;
  state->DosDir.assign(dir.View());
  state->Pattern = pattern;
  Record(*state, claim, dir.Length());
  return state;
}

// The search of a directory read ahead, which the walk claimed.
SearchState* ClaimedSearch(AheadNode* node, std::string_view dir, const std::string& pattern,
                           std::uint8_t attrs) {
  auto* state = new SearchState;
  state->Listing = &ClaimedListing(*node);
  state->Ahead = node;
  state->Attrs = attrs;
  state->DosDir.assign(dir);
  state->Pattern = pattern;
  return state;
}

// Fills the entry from the next one of the listing.
bool DeliverNext(SearchState& state, SearchEntry& entry) {
  const DirListing& listing = *state.Listing;
  if (state.Next >= listing.Count) return false;
  const ListedEntry& next = listing.Entries[state.Next++];
  std::string_view name = ListedName(listing, next);
  entry.Attr = next.Attr;
  entry.Time = next.Time;
  entry.Size = next.Size;
  entry.Name.Assign(name);
  Last.Owner = &state;
  Last.DosPath.assign(state.DosDir).append(name);
  Last.Name.assign(name);
  Last.Twinned = next.Twinned;
  return true;
}

}  // namespace

void SearchFirst(std::string_view mask, std::uint8_t attrs, SearchEntry& entry) {
  if (entry.State != nullptr) SearchClose(entry);
  ShortString dir;
  std::string pattern;
  SplitMask(mask, dir, pattern);
  // A mask on no drive (\\server\share\...) is no directory that is missing, which would walk
  // nothing in silence: the view cannot reach it, and the run stops.
  if (!OnDrive(dir)) IoErrorStop(ErrPathNotFound);
  std::string_view name;
  SearchState* parent = ParentSearch(dir, pattern, attrs, name);
  AheadClaim claim = ClaimSearchAhead(parent != nullptr ? parent->Ahead : nullptr, name);
  SearchState* state = claim.Ready != nullptr ? ClaimedSearch(claim.Ready, dir, pattern, attrs)
                                              : ReadSearch(dir, pattern, attrs, claim);
  if (state == nullptr) return;
  OpenSearches.push_back(state);
  entry.State = state;
  SearchStatus = 0;
  SearchNext(entry);
}

void SearchNext(SearchEntry& entry) {
  bool delivered = entry.State != nullptr && DeliverNext(*entry.State, entry);
  SearchStatus = delivered ? 0 : ErrNoMoreFiles;
}

void SearchClose(SearchEntry& entry) {
  SearchState* state = entry.State;
  if (state == nullptr) return;
  if (Last.Owner == state) Last.Owner = nullptr;
  OpenSearches.erase(std::remove(OpenSearches.begin(), OpenSearches.end(), state),
                     OpenSearches.end());
  entry.State = nullptr;
  FreeSearch(state);
}

// Read again only for an entry that has a twin, which is rare: the names left out are kept
// nowhere, least of all in what is read ahead.
bool CaseTwinOf(const SearchEntry& entry, ShortString& twin) {
  const SearchState* state = entry.State;
  if (state == nullptr || Last.Owner != state || !Last.Twinned) return false;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirst(LongHostPath(state->DosDir + "*"), found);
  if (find == INVALID_HANDLE_VALUE) return false;
  std::string first;
  do {
    std::string name = Utf8Of(found.cFileName);
    if (name != Last.Name && EqualIgnoringCase(name, Last.Name) && InView(FoundOf(found), name) &&
        MatchesPattern(state->Pattern, name) && (first.empty() || ViewOrder(name, first))) {
      first = std::move(name);
    }
  } while (FindNextFileW(find, &found));
  // A read that failed part of the way may have missed the first twin: no name rather than
  // another one.
  bool read = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(find);
  twin.Assign(first);
  return read && !first.empty();
}

bool FindLastDelivered(std::string_view expandedPath, std::string& spelled) {
  if (Last.Owner == nullptr || !EqualIgnoringCase(expandedPath, Last.DosPath)) return false;
  spelled = Last.DosPath;
  return true;
}

// Windows' searches see no file by opening it: each prepared file is opened by its name.
void EndThreadsAhead() {
  EndSearchAhead();
}
void SetSearchesOpenFiles(bool) {}
