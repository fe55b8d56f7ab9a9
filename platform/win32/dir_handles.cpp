// The directory handles the listings hold, behind small numbers: a listing keeps its directory in
// an int, and a 64-bit handle is not one. The table is fixed, so that no thread ahead allocates;
// when it is full a directory is not read ahead, and the walk reads it itself.
#include <mutex>

#include "platform/win32/dir_listing.h"
#include "platform/win32/syscalls.h"

struct HostDirectoryStream {
  HANDLE Handle = nullptr;
};

namespace {

// Enough for every directory held ahead, the walk's searches at the deepest path the view holds
// and the reads under way, several times over.
constexpr int MaxHandles = 1024;

struct HandleTable {
  std::mutex Lock;
  HostDirectoryStream Streams[MaxHandles];
  int Free[MaxHandles];
  int FreeCount = 0;
  int Used = 0;  // numbers below this were given out at some time
};

HandleTable Handles;

}  // namespace

int KeepDirectoryHandle(HANDLE handle) {
  HandleTable& t = Handles;
  int number = -1;
  {
    std::lock_guard<std::mutex> lock(t.Lock);
    if (t.FreeCount > 0) {
      number = t.Free[--t.FreeCount];
    } else if (t.Used < MaxHandles) {
      number = t.Used++;
    }
    if (number >= 0) t.Streams[number].Handle = handle;
  }
  if (number < 0) Sys.CloseHandle(handle);
  return number;
}

HANDLE DirectoryHandleOf(int number) {
  return Handles.Streams[number].Handle;
}

HostDirectoryStream* DirectoryStreamOf(int number) {
  return &Handles.Streams[number];
}

int DirectoryNumberOf(const HostDirectoryStream* stream) {
  return static_cast<int>(stream - Handles.Streams);
}

int DirectoryHandlesKept() {
  HandleTable& t = Handles;
  std::lock_guard<std::mutex> lock(t.Lock);
  return t.Used - t.FreeCount;
}

void CloseDirectoryHandle(int number) {
  if (number < 0) return;
  HandleTable& t = Handles;
  HANDLE handle = t.Streams[number].Handle;
  Sys.CloseHandle(handle);
  std::lock_guard<std::mutex> lock(t.Lock);
  t.Streams[number].Handle = nullptr;
  t.Free[t.FreeCount++] = number;
}

void LetGoOfDirectory(DirListing& listing) {
  CloseDirectoryHandle(listing.Fd);
  listing.Dir = nullptr;
  listing.Fd = -1;
}
