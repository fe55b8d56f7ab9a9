// How names of the DOS view reach host files; shared by the platform's own files only.
//
// Every name is resolved component by component, each opened from its parent's descriptor without
// following links, so a tree changed under the run can never lead the view outside it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

struct SearchState;

// Where a view name leads on the host: its directory, held open, and the last component in it.
struct HostPlace {
  int DirFd = -1;          // the directory holding Name (AT_FDCWD for names that stay relative)
  bool OwnsDirFd = false;  // false when the descriptor belongs to an open search
  std::string Name;        // the last component as the host spells it; empty: the directory itself
  bool Exists = false;     // whether Name is in the view (a regular file or a directory)
  std::string HostPath;    // the host path of the place, for HostPathOf
  // What a search saw of Name a moment ago, when it delivered it last; else null.
  const struct stat* Seen = nullptr;
};

// Resolves a DOS-view name (absolute or relative, "/" or "\"): every directory on the way must be
// in the view; the last component may be missing (Exists false, Name as given). Gives 0, or 3
// when a directory on the way is missing, or the host's error. Release the place afterwards.
int FindHostPlace(std::string_view dosName, HostPlace& place);
void ReleaseHostPlace(HostPlace& place);

// Opens a regular file of the view for reading, with open(2) access flags. Its type is known
// before it is opened, and checked again on what was opened: a link, device, FIFO or socket is
// never opened for reading (2), a directory gives 5. Gives the size it saw, too.
int OpenRegularFile(std::string_view dosName, int accessFlags, int& fd, std::int64_t& size);
// OpenRegularFile that leaves the place the file was found in held for the caller, who releases
// it; on a failure it is released already.
int OpenRegularFileKeepingPlace(std::string_view dosName, int accessFlags, int& fd,
                                std::int64_t& size, HostPlace& place);
// Opens a text the user names (a list or language file): a regular file as above, or, named
// exactly, a FIFO or device outside the view, which the user means to be read; never a link.
int OpenNamedInput(std::string_view dosName, int& fd);
// Creates a file, or empties it when it exists (a case variant of the name is the file).
int OpenOutputFile(std::string_view dosName, int& fd);
// Opens an expanded directory name for reading its entries; gives its host path too.
int OpenHostDirectory(std::string_view expandedDir, int& fd, std::string& hostDir);

// The open search whose directory is the longest leading part of an expanded DOS path; gives the
// length of that part, the search's directory descriptor and its host path.
bool FindOpenSearchBase(std::string_view expandedPath, std::size_t& dosLength, int& dirFd,
                        std::string& hostDir);

// When an expanded DOS path equals, ignoring case, the path of the entry a search delivered last
// (and that search is still open): the search's directory descriptor, the entry's host name, the
// search's host directory and what the search saw of the entry.
bool FindLastDelivered(std::string_view expandedPath, int& dirFd, std::string& hostName,
                       std::string& hostDir, const struct stat*& seen);
// The same entry's search, host name and what the search saw of it, without copying them; null
// when the path is not that entry's.
SearchState* LastDeliveredEntry(std::string_view expandedPath, const std::string*& hostName,
                                const struct stat*& seen);
// The flags every open of an entry to read it adds: never through a link, and non-blocking, so
// that an entry swapped for a FIFO after it was seen still cannot hang the run.
constexpr int EntryReadFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The descriptor of that entry when its search opened it to see it, which the caller then owns;
// -1 when it did not.
int TakeLastDeliveredFd();
// Says that the walk prepares the open of the entry delivered last, so that the searches go on
// opening the files they deliver to see them.
void WantLastDelivered();

// A search's directory stays open for a file to be opened through it on a worker, also after the
// walk has closed the search, until the file's open is released (from any thread).
void HoldSearchDirectory(SearchState* search);
void ReleaseSearchDirectory(SearchState* search);
int SearchDirectoryFd(const SearchState* search);
// Closes the directories of closed searches that no file waits for any more; gives whether one
// was closed. The run's thread only.
bool ReleaseClosedSearches();

// Whether a name in a host directory is a regular file or a directory; follows no link.
bool InView(int dirFd, const char* name);

// The platform's share of the start: standard output's stream, the stops' handlers, Ctrl-C.
void StartStops();
