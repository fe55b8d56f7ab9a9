#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/host_io.h"
#include "platform/platform.h"
#include "platform/view.h"
#include "platform/win32/host_names.h"
#include "platform/win32/syscalls.h"

int SearchStatus = 0;

// One directory entry as the host gave it, kept until the search delivers it.
struct HostEntry {
  std::string Name;  // UTF-8
  std::uint8_t Attr = 0;
  std::uint32_t Time = 0;
  std::int64_t Size = 0;
  std::string Twin;  // the first name that differs from it only in case, left out for it
};

struct SearchState {
  std::vector<HostEntry> Entries;  // the matching entries, in the view's order, one per case
  std::size_t Next = 0;
  std::uint8_t Attrs = 0;
  std::string DosDir;  // the expanded directory part of the mask, ending in a backslash
};

namespace {

// The entry delivered last, as the host spells it: the walk opens it lower-cased, which a
// case-sensitive directory would not find, and which wine finds only by reading the directory.
struct {
  const SearchState* Owner = nullptr;
  std::string DosPath;
  std::string Twin;  // its case twin left out of the view, or empty
} Last;

// The attribute bits of the view, as the file system keeps them.
constexpr DWORD ViewAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                 FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                                 FILE_ATTRIBUTE_ARCHIVE;

// DOS packed local date and time of a file time; before 1980 it is 1 January 1980.
std::uint32_t PackedTime(const FILETIME& when) {
  FILETIME local;
  WORD date = 0, time = 0;
  if (!FileTimeToLocalFileTime(&when, &local) || !FileTimeToDosDateTime(&local, &date, &time)) {
    return (1u << 21) | (1u << 16);
  }
  return static_cast<std::uint32_t>(date) << 16 | time;
}

// Links, junctions and mount points name another place: they are never entered or digested.
// Other reparse points (deduplicated or cloud files) hold a file of their own.
bool IsNameSurrogate(const WIN32_FIND_DATAW& found) {
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         IsReparseTagNameSurrogate(found.dwReserved0);
}

// Whether a found entry is one the view shows: a regular file or a directory whose name can be
// written in the view and reaches the same entry again when it is converted back.
bool InView(const WIN32_FIND_DATAW& found, const std::string& name) {
  if (IsNameSurrogate(found) || (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    return false;
  }
  return Addressable(name) && WideOf(name) == found.cFileName;
}

// What the view keeps of a found entry: its UTF-8 name, attribute bits, time and size.
HostEntry EntryOf(const WIN32_FIND_DATAW& found, std::string name) {
  HostEntry entry;
  entry.Name = std::move(name);
  entry.Attr = static_cast<std::uint8_t>(found.dwFileAttributes & ViewAttributes);
  entry.Time = PackedTime(found.ftLastWriteTime);
  bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  entry.Size =
      directory ? 0 : static_cast<std::int64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
  return entry;
}

// Keeps, of entries whose names differ only in case (a directory may be case-sensitive), the one
// that CollapseCase keeps of their names.
void CollapseEntries(std::vector<HostEntry>& entries) {
  std::vector<std::string> names;
  for (const HostEntry& e : entries) names.push_back(e.Name);
  const std::vector<std::string> all = names;
  CollapseCase(names);
  std::size_t out = 0;
  for (std::size_t i = 0, kept = 0; i < entries.size() && kept < names.size(); ++i) {
    if (entries[i].Name != names[kept]) continue;
    if (out != i) entries[out] = std::move(entries[i]);
    ++out;
    ++kept;
  }
  entries.resize(out);
  // The names left out, each beside the one kept for it: all of a set lie together in the order.
  for (std::size_t i = 0, kept = 0; i < all.size(); ++i) {
    while (kept < entries.size() && !EqualIgnoringCase(entries[kept].Name, all[i])) ++kept;
    if (kept < entries.size() && entries[kept].Name != all[i] && entries[kept].Twin.empty()) {
      entries[kept].Twin = all[i];
    }
  }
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

// Reads every entry of a directory that matches the pattern, in the view's order. The view's own
// matching is used, not the host's, which also matches the short 8.3 names.
int ReadMatchingEntries(std::string_view dir, std::string_view pattern, SearchState& state) {
  std::wstring all = LongHostPath(std::string(dir) + "*");
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirst(all, found);
  if (find == INVALID_HANDLE_VALUE) {
    // A drive's root has no "." and "..": an empty root is a directory without entries.
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : MapHostError(error);
  }
  do {
    std::string name = Utf8Of(found.cFileName);
    if (InView(found, name) && MatchesPattern(pattern, name)) {
      state.Entries.push_back(EntryOf(found, std::move(name)));
    }
  } while (FindNextFileW(find, &found));
  DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) return MapHostError(error);
  std::sort(state.Entries.begin(), state.Entries.end(),
            [](const HostEntry& a, const HostEntry& b) { return ViewOrder(a.Name, b.Name); });
  CollapseEntries(state.Entries);
  return 0;
}

// Fills the entry from the next one the attributes admit.
bool DeliverNext(SearchState& state, SearchEntry& entry) {
  while (state.Next < state.Entries.size()) {
    const HostEntry& next = state.Entries[state.Next++];
    if (!AttributesAdmit(next.Attr, state.Attrs)) continue;
    entry.Attr = next.Attr;
    entry.Time = next.Time;
    entry.Size = next.Size;
    entry.Name.Assign(next.Name);
    Last.Owner = &state;
    Last.DosPath.assign(state.DosDir).append(next.Name);
    Last.Twin = next.Twin;
    return true;
  }
  return false;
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
  auto* state = new SearchState;
  state->Attrs = attrs;
  state->DosDir.assign(dir.View());
  int code = ReadMatchingEntries(dir, pattern, *state);
  if (code != 0) {
    delete state;
    return EndFailedSearch(code);
  }
  entry.State = state;
  SearchStatus = 0;
  SearchNext(entry);
}

void SearchNext(SearchEntry& entry) {
  bool delivered = entry.State != nullptr && DeliverNext(*entry.State, entry);
  SearchStatus = delivered ? 0 : ErrNoMoreFiles;
}

void SearchClose(SearchEntry& entry) {
  if (Last.Owner == entry.State) Last.Owner = nullptr;
  delete entry.State;
  entry.State = nullptr;
}

bool CaseTwinOf(const SearchEntry& entry, ShortString& twin) {
  if (entry.State == nullptr || Last.Owner != entry.State || Last.Twin.empty()) return false;
  twin.Assign(Last.Twin);
  return true;
}

bool FindLastDelivered(std::string_view expandedPath, std::string& spelled) {
  if (Last.Owner == nullptr || !EqualIgnoringCase(expandedPath, Last.DosPath)) return false;
  spelled = Last.DosPath;
  return true;
}

// Windows' searches read their directory as they start (see read_ahead.cpp), and see no file
// by opening it.
void EndThreadsAhead() {}
void SetSearchesOpenFiles(bool) {}
