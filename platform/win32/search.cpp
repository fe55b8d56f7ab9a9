#include <windows.h>

#include <string>
#include <vector>

#include "platform/host_io.h"
#include "platform/listing_search.h"
#include "platform/platform.h"
#include "platform/win32/dir_listing.h"
#include "platform/win32/host_names.h"
#include "platform/win32/syscalls.h"

namespace {

// The blocks the walk's own reads grow, kept from one directory to the next.
ListingScratch WalkScratch;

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

}  // namespace

// A mask on no drive (\\server\share\...) is no directory that is missing, which would walk
// nothing in silence: the view cannot reach it, and the run stops.
void BeginHostSearch(const ShortString& dir) {
  if (!OnDrive(dir)) IoErrorStop(ErrPathNotFound);
}

// A search claimed from the read-ahead is its listing; the walk's own is the listing it reads.
int StartHostSearch(SearchState& state, const SearchState*, std::string_view,
                    std::vector<std::string>*) {
  if (state.Listing != nullptr) return 0;
  return ReadMatchingEntries(state.DosDir, state.Pattern, state.Attrs, state.Own);
}

// A handle of the search's directory that the subdirectories are opened from, behind a number.
bool DirectoryToRecord(SearchState& state, HostDirectoryStream*& dir, int& fd, bool& opened) {
  HANDLE handle =
      Sys.CreateFile(LongHostPath(state.DosDir).c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) return false;
  fd = KeepDirectoryHandle(handle);
  if (fd < 0) return false;
  dir = DirectoryStreamOf(fd);
  opened = true;
  return true;
}

// Windows' searches hold nothing beyond their listings, and no file waits for their directories.
void ForgetHostDelivered() {}
bool KeepClosedSearch(SearchState&) {
  return false;
}
void FreeHostSearch(SearchState&) {}

bool ReadForCaseTwins(const SearchState& state, CaseTwins& twins) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirst(LongHostPath(state.DosDir + "*"), found);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    std::string name = Utf8Of(found.cFileName);
    if (twins.Twin(name) && InView(FoundOf(found), name) && MatchesPattern(state.Pattern, name)) {
      twins.Offer(name);
    }
  } while (FindNextFileW(find, &found));
  bool read = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(find);
  return read;
}

bool FindLastDelivered(std::string_view expandedPath, std::string& spelled) {
  if (LastDeliveredAt(expandedPath) == nullptr) return false;
  spelled = LastDelivered.DosPath;
  return true;
}

// Windows' searches see no file by opening it: each prepared file is opened by its name.
void EndThreadsAhead() {
  EndSearchAhead();
}
void SetSearchesOpenFiles(bool) {}
