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
  int Kept = 0;
};

HandleTable Handles;

HandleTable& Table() {
  return Handles;
}

}  // namespace

int KeepDirectoryHandle(HANDLE handle) {
  HandleTable& t = Table();
  int number = -1;
  {
    std::lock_guard<std::mutex> lock(t.Lock);
    if (t.FreeCount > 0) {
      number = t.Free[--t.FreeCount];
    } else if (t.Used < MaxHandles) {
      number = t.Used++;
    }
    if (number >= 0) {
      t.Streams[number].Handle = handle;
      ++t.Kept;
    }
  }
  if (number < 0) Sys.CloseHandle(handle);
  return number;
}

HANDLE DirectoryHandleOf(int number) {
  return Table().Streams[number].Handle;
}

HostDirectoryStream* DirectoryStreamOf(int number) {
  return &Table().Streams[number];
}

int DirectoryNumberOf(const HostDirectoryStream* stream) {
  return static_cast<int>(stream - Table().Streams);
}

int DirectoryHandlesKept() {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.Lock);
  return t.Kept;
}

void CloseDirectoryHandle(int number) {
  if (number < 0) return;
  HandleTable& t = Table();
  HANDLE handle = t.Streams[number].Handle;
  Sys.CloseHandle(handle);
  std::lock_guard<std::mutex> lock(t.Lock);
  t.Streams[number].Handle = nullptr;
  t.Free[t.FreeCount++] = number;
  --t.Kept;
}

void LetGoOfDirectory(DirListing& listing) {
  CloseDirectoryHandle(listing.Fd);
  listing.Dir = nullptr;
  listing.Fd = -1;
}
