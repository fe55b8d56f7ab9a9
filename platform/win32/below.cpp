// The host's opens below a directory held for a look on another thread (platform.h): each path
// opened a name at a time from its parent's handle with no reparse point followed, so that a
// junction or link on the way is refused rather than entered, and only regular files read.
#include <string_view>

#include "platform/ahead/listing.h"
#include "platform/platform.h"
#include "platform/win32/dir_listing.h"
#include "platform/win32/host_names.h"
#include "platform/win32/syscalls.h"

namespace {

// Closes a directory opened on the way, never the held one.
void CloseStep(HANDLE dir, HANDLE top) {
  if (dir != top) Sys.CloseHandle(dir);
}

// The directory that holds the last name of path below top, opened a name at a time, each from
// the one before; top itself for a path of one name. last is that name. INVALID_HANDLE_VALUE
// when a step fails.
HANDLE OpenParentOf(HANDLE top, std::string_view path, std::string_view& last) {
  HANDLE dir = top;
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/')) {
    HANDLE next = OpenPlainDirectoryBelow(dir, path.substr(0, slash));
    CloseStep(dir, top);
    if (next == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    dir = next;
    path.remove_prefix(slash + 1);
  }
  last = path;
  return dir;
}

// The file name of dir opened for reading as itself, held to a regular file.
HANDLE OpenRegularFile(HANDLE dir, std::string_view name) {
  wchar_t wide[MAX_PATH * 2];
  std::size_t n = WideInto(name, wide, sizeof wide / sizeof wide[0]);
  if (n == 0) return INVALID_HANDLE_VALUE;
  HANDLE handle = Sys.OpenFileBelow(dir, wide, n);
  if (handle == INVALID_HANDLE_VALUE || IsRegularFile(handle)) return handle;
  Sys.CloseHandle(handle);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

// Opened afresh from the recorded top's handle: a duplicate would share its place in a listing.
int HoldDirectory(int fd) {
  HANDLE handle = OpenPlainDirectoryBelow(DirectoryHandleOf(fd), "");
  return handle != INVALID_HANDLE_VALUE ? KeepDirectoryHandle(handle) : -1;
}

void CloseHeldDirectory(int held) {
  CloseDirectoryHandle(held);
}

int OpenDirectoryBelow(int held, const char* path) {
  HANDLE top = DirectoryHandleOf(held);
  std::string_view last;
  HANDLE parent = OpenParentOf(top, path, last);
  if (parent == INVALID_HANDLE_VALUE) return -1;
  HANDLE dir = OpenPlainDirectoryBelow(parent, last);
  CloseStep(parent, top);
  return dir != INVALID_HANDLE_VALUE ? KeepDirectoryHandle(dir) : -1;
}

// What fails on the way, or is no regular file by now, is no file to read here: ErrFileNotFound.
int OpenFileBelow(int held, const char* path, ByteFile& file, FileFacts& facts) {
  file = ByteFile();
  HANDLE top = DirectoryHandleOf(held);
  std::string_view last;
  HANDLE parent = OpenParentOf(top, path, last);
  if (parent == INVALID_HANDLE_VALUE) return ErrFileNotFound;
  HANDLE handle = OpenRegularFile(parent, last);
  CloseStep(parent, top);
  if (handle == INVALID_HANDLE_VALUE) return ErrFileNotFound;
  file.Handle = HandleNumber(handle);
  if (FactsOfOpen(file, facts) != 0) {
    Sys.CloseHandle(handle);
    file = ByteFile();
    return ErrFileNotFound;
  }
  file.SizeAtOpen = facts.Size;
  return 0;
}
