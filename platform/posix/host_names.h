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

struct FileFacts;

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
// Opens an expanded directory name for reading its entries; gives its host path too, and what
// fstat says of the directory opened: a search's own read, which may take a directory its search
// delivered and opened to see it already.
int OpenSearchDirectory(std::string_view expandedDir, int& fd, std::string& hostDir,
                        struct stat& st);
// The facts (platform.h) of what stat said of a file.
void TakeFacts(const struct stat& st, FileFacts& facts);
// The flags every open of an entry to read it adds: never through a link, and non-blocking, so
// that an entry swapped for a FIFO after it was seen still cannot hang the run.
constexpr int EntryReadFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Opens an entry of a directory for reading when it is a regular file, and checks that what was
// opened is the regular file seen before. Only the run's own thread has handles released.
int OpenSeenEntry(int dirFd, const char* name, const struct stat& before, int accessFlags,
                  bool relieved, int& fd, std::int64_t& size);

// Whether a name in a host directory is a regular file or a directory; follows no link.
bool InView(int dirFd, const char* name);

// The platform's share of the start: standard output's stream, the stops' handlers, Ctrl-C.
void StartStops();
