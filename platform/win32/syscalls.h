// The host calls the platform makes, through one table, so that tests can make any of them fail
// on purpose and check the stop that follows. Only platform/ and the tests include this header.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

struct SystemCalls {
  HANDLE(*CreateFile)
  (const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
  BOOL (*ReadFile)(HANDLE file, void* buffer, DWORD n, DWORD* done);
  BOOL (*WriteFile)(HANDLE file, const void* buffer, DWORD n, DWORD* done);
  BOOL (*CloseHandle)(HANDLE file);
  void* (*Malloc)(std::size_t size);
  HANDLE (*CreateThread)(LPTHREAD_START_ROUTINE body, void* arg);
  // Opens the directory name (length UTF-16 units) of the open directory dir to be listed, no
  // reparse point followed; INVALID_HANDLE_VALUE with the error set when it cannot.
  HANDLE (*OpenBelow)(HANDLE dir, const wchar_t* name, std::size_t length);
  // Opens the file name of the open directory dir to be read, sharing as the walk's own opens
  // do, no reparse point followed (a link is opened as itself); INVALID_HANDLE_VALUE with the
  // error set when it cannot.
  HANDLE (*OpenFileBelow)(HANDLE dir, const wchar_t* name, std::size_t length);
};

// The table in use; starts with the real host calls.
extern SystemCalls Sys;
// The real host calls, for tests that put the table back.
extern const SystemCalls HostCalls;

// Maps a Windows error code (GetLastError) to the DOS error code.
int MapHostError(DWORD hostError);

// Whether a call failed for want of a class or flag that an older Windows, a file system or
// wine does not know.
inline bool UnknownToHost(DWORD hostError) {
  return hostError == ERROR_INVALID_PARAMETER || hostError == ERROR_NOT_SUPPORTED ||
         hostError == ERROR_INVALID_FUNCTION || hostError == ERROR_CALL_NOT_IMPLEMENTED;
}

// Whether a Windows error says that the program reading a pipe has gone.
inline bool PipeReaderGone(DWORD hostError) {
  return hostError == ERROR_BROKEN_PIPE || hostError == ERROR_NO_DATA ||
         hostError == ERROR_PIPE_NOT_CONNECTED;
}
// Set when a write to standard output met a pipe whose reader had gone: where the host cannot
// be asked without writing (wine's pipes), that write is what tells.
extern bool StandardOutputGone;

// The stream and file structures keep a handle in an int: Windows gives 64-bit processes handles
// that fit in 32 bits and are sign-extended when widened (INVALID_HANDLE_VALUE is -1 either way),
// so that they can be passed to 32-bit processes.
inline HANDLE HandleOf(int handle) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle));
}
inline int HandleNumber(HANDLE handle) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}
