#include <new>

#include "platform/host_io.h"
#include "platform/platform.h"
#include "platform/win32/host_names.h"
#include "platform/win32/syscalls.h"

std::uint8_t OpenMode = 2;

namespace {

// The access rights CreateFileW is asked for in the access mode OpenMode.
DWORD AccessRights() {
  switch (OpenMode) {
    case 0: return GENERIC_READ;
    case 1: return GENERIC_WRITE;
    default: return GENERIC_READ | GENERIC_WRITE;
  }
}

}  // namespace

int OpenRead(ByteFile& file, std::string_view name) {
  file = ByteFile();
  HANDLE handle = INVALID_HANDLE_VALUE;
  int code = OpenHostName(name, AccessRights(), OPEN_EXISTING, handle);
  if (code != 0) return code;
  file.Handle = HandleNumber(handle);
  // The size the open saw, which the large files ahead check the file against.
  code = FileSizeOf(file, file.SizeAtOpen);
  if (code != 0) {
    Sys.CloseHandle(handle);
    file = ByteFile();
  }
  return code;
}

// Windows opens only files on a disk by name, whose size is always known.
int OpenNamedRead(ByteFile& file, std::string_view name, bool& sizeKnown) {
  sizeKnown = true;
  return OpenRead(file, name);
}

// The module's own path names the very file the loader mapped; it is opened as it stands.
int OpenOwnExecutable(ByteFile& file) {
  file = ByteFile();
  wchar_t path[32768];
  DWORD n = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
  if (n == 0 || n >= sizeof path / sizeof path[0]) return MapHostError(GetLastError());
  HANDLE handle = Sys.CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
  if (handle == INVALID_HANDLE_VALUE) return MapHostError(GetLastError());
  file.Handle = HandleNumber(handle);
  return 0;
}

int FileSizeOf(ByteFile& file, std::int64_t& size) {
  LARGE_INTEGER length;
  if (!GetFileSizeEx(HandleOf(file.Handle), &length)) return MapHostError(GetLastError());
  size = static_cast<std::int64_t>(length.QuadPart);
  return 0;
}

int CloseFile(ByteFile& file) {
  DropReadBuffer(file);
  HANDLE handle = HandleOf(file.Handle);
  file = ByteFile();
  if (!Sys.CloseHandle(handle)) return MapHostError(GetLastError());
  return 0;
}

// Windows opens each prepared file at once, on the run's thread: its names are resolved through
// state of the run's thread, and an open costs little there next to the digest.
struct PreparedOpen {
  ByteFile File;
  bool ByName = false;
};

namespace {

// OpenRead read-only, whatever the caller's open mode: the walk only reads what it digests.
int OpenReadOnly(ByteFile& file, std::string_view name) {
  std::uint8_t mode = OpenMode;
  OpenMode = 0;
  int code = OpenRead(file, name);
  OpenMode = mode;
  return code;
}

}  // namespace

int PrepareOpen(std::string_view name, bool, PreparedOpen*& prepared, std::int64_t& size) {
  prepared = new (AllocBlock(sizeof(PreparedOpen))) PreparedOpen;
  int code = OpenReadOnly(prepared->File, name);
  size = prepared->File.SizeAtOpen;
  if (code != 0) {
    FreePreparedOpen(prepared);
    prepared = nullptr;
  }
  return code;
}

int OpenPrepared(PreparedOpen& prepared, ByteFile& file) {
  if (prepared.ByName) return ErrTooManyOpenFiles;
  file = prepared.File;
  prepared.File = ByteFile();
  return file.Handle != -1 ? 0 : ErrFileNotFound;
}

int ReopenPrepared(PreparedOpen& prepared, std::string_view name, ByteFile& file) {
  if (!prepared.ByName) return OpenPrepared(prepared, file);
  return OpenReadOnly(file, name);
}

void GiveBackPreparedHandle(PreparedOpen& prepared) {
  if (prepared.ByName || prepared.File.Handle == -1) return;
  CloseFile(prepared.File);
  prepared.ByName = true;
}

void FreePreparedOpen(PreparedOpen* prepared) {
  if (prepared == nullptr) return;
  if (prepared->File.Handle != -1) CloseFile(prepared->File);
  prepared->~PreparedOpen();
  FreeBlock(prepared);
}
