#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>

#include "platform/host_io.h"
#include "platform/platform.h"
#include "platform/posix/host_names.h"
#include "platform/posix/search.h"
#include "platform/posix/syscalls.h"

std::uint8_t OpenMode = 2;

namespace {

int AccessFlags() {
  switch (OpenMode) {
    case 0: return O_RDONLY;
    case 1: return O_WRONLY;
    // Any other value, the initial 2 included, opens for both reading and writing.
    default: return O_RDWR;
  }
}

}  // namespace

int OpenRead(ByteFile& file, std::string_view name) {
  file = ByteFile();
  return OpenRegularFile(name, AccessFlags(), file.Handle, file.SizeAtOpen);
}

int OpenNamedRead(ByteFile& file, std::string_view name, bool& sizeKnown) {
  file = ByteFile();
  sizeKnown = false;
  int code = OpenNamedInput(name, file.Handle);
  if (code != 0) return code;
  struct stat st;
  if (fstat(file.Handle, &st) != 0) {
    // The code is taken before CloseFile, whose own host calls may change errno.
    code = MapHostError(errno);
    CloseFile(file);
    return code;
  }
  // A FIFO or a device tells no size; a regular file's is the size the open saw.
  sizeKnown = S_ISREG(st.st_mode);
  file.SizeAtOpen = sizeKnown ? static_cast<std::int64_t>(st.st_size) : 0;
  return 0;
}

int OpenOwnExecutable(ByteFile& file) {
  file = ByteFile();
  file.Handle = Sys.Open("/proc/self/exe", O_RDONLY | O_CLOEXEC, 0);
  return file.Handle >= 0 ? 0 : MapHostError(errno);
}

int FileSizeOf(ByteFile& file, std::int64_t& size) {
  struct stat st;
  if (fstat(file.Handle, &st) != 0) return MapHostError(errno);
  size = static_cast<std::int64_t>(st.st_size);
  return 0;
}

int CloseFile(ByteFile& file) {
  DropReadBuffer(file);
  int handle = file.Handle;
  file = ByteFile();
  if (Sys.Close(handle) != 0) return MapHostError(errno);
  return 0;
}

// A file waiting for its open: through its search's directory, or opened already. Small, and its
// name no longer than it is: one is made and freed for every file, and a block with room for the
// longest name and a whole stat came from the slow paths of the heap (1 % of a run on one CPU).
struct PreparedOpen {
  SearchState* Search = nullptr;  // null: Fd holds the file opened at once, or it goes by name
  bool ByName = false;            // opened by its name on the run's thread, when handles are short
  bool Seen = false;              // Fd is the file its search opened to see it
  int Fd = -1;
  std::int64_t Size = 0;
  // What the search saw, which the open checks: the type and which file it was.
  mode_t Mode = 0;
  dev_t Device = 0;
  ino_t Inode = 0;
  char Name[1] = {};  // the host's name, as long as it is, when the open goes through Search
};

namespace {

// A prepared open with room for a name of length bytes after it.
PreparedOpen* NewPreparedOpen(std::size_t length) {
  return new (AllocBlock(offsetof(PreparedOpen, Name) + length + 1)) PreparedOpen;
}

}  // namespace

int PrepareOpen(std::string_view name, bool openNow, PreparedOpen*& prepared, std::int64_t& size) {
  WantLastDelivered();
  const std::string* hostName = nullptr;
  const struct stat* seen = nullptr;
  SearchState* search = nullptr;
  // The walk names each file as its search spelled it, expanded already.
  auto delivered = [&](std::string_view dos) {
    search = LastDeliveredEntry(dos, hostName, seen);
    return search != nullptr && hostName->size() <= NAME_MAX;
  };
  if (!openNow && (delivered(name) || delivered(ExpandPath(name)))) {
    // Named by the search a moment ago: what it saw is checked again when the file is opened,
    // unless it saw the file open already.
    size = static_cast<std::int64_t>(seen->st_size);
    int fd = TakeLastDeliveredFd();
    prepared = NewPreparedOpen(fd >= 0 ? 0 : hostName->size());
    prepared->Size = size;
    prepared->Fd = fd;
    if (fd >= 0) {
      prepared->Seen = true;
      return 0;
    }
    std::memcpy(prepared->Name, hostName->data(), hostName->size());
    prepared->Name[hostName->size()] = '\0';
    prepared->Mode = seen->st_mode;
    prepared->Device = seen->st_dev;
    prepared->Inode = seen->st_ino;
    prepared->Search = search;
    HoldSearchDirectory(search);
    return 0;
  }
  prepared = NewPreparedOpen(0);
  int code = OpenRegularFile(name, O_RDONLY, prepared->Fd, prepared->Size);
  size = prepared->Size;
  if (code != 0) {
    FreePreparedOpen(prepared);
    prepared = nullptr;
  }
  return code;
}

namespace {

// Opens a prepared file, through its search's directory or from what was opened at once.
int OpenPreparedFile(PreparedOpen& prepared, ByteFile& file, bool relieved) {
  file = ByteFile();
  if (prepared.ByName) return ErrTooManyOpenFiles;
  if (prepared.Search == nullptr) {
    file.Handle = prepared.Fd;
    file.SizeAtOpen = prepared.Size;
    prepared.Fd = -1;
    return file.Handle >= 0 ? 0 : ErrFileNotFound;
  }
  struct stat before = {};
  before.st_mode = prepared.Mode;
  before.st_dev = prepared.Device;
  before.st_ino = prepared.Inode;
  int code = OpenSeenEntry(SearchDirectoryFd(prepared.Search), prepared.Name, before, O_RDONLY,
                           relieved, file.Handle, file.SizeAtOpen);
  // Without a handle the file stays prepared, for the run's thread to open it again.
  if (code == ErrTooManyOpenFiles && !relieved) return code;
  if (code == ErrTooManyOpenFiles) prepared.ByName = true;
  // The search's directory is not used again for this file: the last use of the search here.
  ReleaseSearchDirectory(prepared.Search);
  prepared.Search = nullptr;
  return code;
}

}  // namespace

int OpenPrepared(PreparedOpen& prepared, ByteFile& file) {
  return OpenPreparedFile(prepared, file, false);
}

int ReopenPrepared(PreparedOpen& prepared, std::string_view name, ByteFile& file) {
  if (!prepared.ByName) return OpenPreparedFile(prepared, file, true);
  // Closed searches that no other file waits for give their directories back first.
  ReleaseClosedSearches();
  file = ByteFile();
  return OpenRegularFile(name, O_RDONLY, file.Handle, file.SizeAtOpen);
}

void GiveBackPreparedHandle(PreparedOpen& prepared) {
  if (prepared.Seen && prepared.Fd >= 0) {
    Sys.Close(prepared.Fd);
    prepared.Fd = -1;
    prepared.ByName = true;
  }
  if (prepared.Search == nullptr) return;
  ReleaseSearchDirectory(prepared.Search);
  prepared.Search = nullptr;
  prepared.ByName = true;
}

void FreePreparedOpen(PreparedOpen* prepared) {
  if (prepared == nullptr) return;
  if (prepared->Search != nullptr) ReleaseSearchDirectory(prepared->Search);
  if (prepared->Fd >= 0) Sys.Close(prepared->Fd);
  prepared->~PreparedOpen();
  FreeBlock(prepared);
}
