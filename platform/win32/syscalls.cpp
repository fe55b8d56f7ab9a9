#include "platform/win32/syscalls.h"

#include <winternl.h>

#include <cstdlib>

#include "platform/host_io.h"
#include "platform/platform.h"

namespace {

// The real host calls, in the table's shape.
HANDLE HostCreateFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                      DWORD flags) {
  return ::CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
}
BOOL HostReadFile(HANDLE file, void* buffer, DWORD n, DWORD* done) {
  return ::ReadFile(file, buffer, n, done, nullptr);
}
BOOL HostWriteFile(HANDLE file, const void* buffer, DWORD n, DWORD* done) {
  return ::WriteFile(file, buffer, n, done, nullptr);
}
BOOL HostCloseHandle(HANDLE file) {
  return ::CloseHandle(file);
}
void* HostMalloc(std::size_t size) {
  return std::malloc(size);
}
HANDLE HostCreateThread(LPTHREAD_START_ROUTINE body, void* arg) {
  return ::CreateThread(nullptr, 0, body, arg, 0, nullptr);
}

// Relative to the directory's handle, which is what keeps the child the one its parent listed;
// Windows' own API takes no such name, the native call does. A reparse point is opened as itself.
HANDLE OpenRelative(HANDLE dir, const wchar_t* name, std::size_t length, ACCESS_MASK access,
                    ULONG options) {
  UNICODE_STRING path;
  path.Buffer = const_cast<wchar_t*>(name);
  path.Length = static_cast<USHORT>(length * sizeof(wchar_t));
  path.MaximumLength = path.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &path, 0, dir, nullptr);
  IO_STATUS_BLOCK status = {};
  HANDLE handle = INVALID_HANDLE_VALUE;
  NTSTATUS result =
      NtCreateFile(&handle, access, &attributes, &status, nullptr, 0,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                   options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (!NT_SUCCESS(result)) {
    SetLastError(RtlNtStatusToDosError(result));
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

HANDLE HostOpenBelow(HANDLE dir, const wchar_t* name, std::size_t length) {
  return OpenRelative(dir, name, length, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                      FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT);
}

HANDLE HostOpenFileBelow(HANDLE dir, const wchar_t* name, std::size_t length) {
  return OpenRelative(dir, name, length, FILE_GENERIC_READ,
                      FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY);
}

// The most one host call reads or writes; a DWORD counts the bytes.
constexpr std::size_t MaxTransfer = 1u << 30;

}  // namespace

const SystemCalls HostCalls = {HostCreateFile, HostReadFile,     HostWriteFile, HostCloseHandle,
                               HostMalloc,     HostCreateThread, HostOpenBelow, HostOpenFileBelow};
SystemCalls Sys = HostCalls;

// The one table from Windows errors to the codes of the DOS view; the first ones are DOS's own
// numbers, kept by Windows:
//   2 file not found, 3 path not found, 4 too many open files, 5 access denied   themselves
//   15 invalid drive, 123 invalid name, 161 bad path, 206 name too long, 267      3
//   32 sharing violation, 33 lock violation, and anything else                   5
//   39 handle disk full, 112 disk full                                           101
//   19 write-protected                                                           150
//   21 not ready, 1117 I/O device error                                          152
//   8, 14 not enough memory                                                      203
int MapHostError(DWORD hostError) {
  switch (hostError) {
    case ERROR_FILE_NOT_FOUND: return ErrFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY: return ErrPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES: return ErrTooManyOpenFiles;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL: return ErrDiskFull;
    case ERROR_WRITE_PROTECT: return ErrWriteProtected;
    case ERROR_NOT_READY:
    case ERROR_IO_DEVICE: return ErrDriveNotReady;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ErrOutOfMemory;
    default: return ErrAccessDenied;
  }
}

bool StandardOutputGone = false;

// A pipe whose writer has gone and a file at its end both read as the end of the bytes.
int HostRead(int handle, void* buffer, std::size_t n, std::size_t& got) {
  DWORD done = 0;
  got = 0;
  DWORD ask = static_cast<DWORD>(n < MaxTransfer ? n : MaxTransfer);
  if (!Sys.ReadFile(HandleOf(handle), buffer, ask, &done)) {
    DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return MapHostError(error);
  }
  got = done;
  return 0;
}

// Writes through the table until every byte is taken; a write that takes none is a full disk.
int HostWriteAll(int handle, const char* data, std::size_t n) {
  while (n > 0) {
    DWORD done = 0;
    DWORD ask = static_cast<DWORD>(n < MaxTransfer ? n : MaxTransfer);
    if (!Sys.WriteFile(HandleOf(handle), data, ask, &done)) {
      DWORD error = GetLastError();
      if (PipeReaderGone(error) && HandleOf(handle) == GetStdHandle(STD_OUTPUT_HANDLE)) {
        StandardOutputGone = true;
      }
      return MapHostError(error);
    }
    if (done == 0) return ErrDiskFull;
    data += done;
    n -= done;
  }
  return 0;
}

// Allocations go through the table, so that tests can make them fail.
void* HostAllocate(std::size_t size) {
  return Sys.Malloc(size);
}
