#include "platform/host_io.h"
#include "platform/platform.h"
#include "platform/win32/host_names.h"
#include "platform/win32/syscalls.h"

// Standard output's handle is set by StartStops; until then a stop writes to no handle at all.
TextOutput StdOut{-1, false, false, 0, {}};
// Standard error as a text stream of its own.
TextOutput StdErr{-1, false, false, 0, {}};

namespace {

// The Ctrl-C handler runs on a thread of its own, so standard output's buffer is guarded: the
// handler takes the guard, flushes and ends the process still holding it.
CRITICAL_SECTION StdOutGuard;
bool GuardReady = false;

// Sets up a stream on an open handle, with an empty buffer; a character device (the console)
// sees every line as it ends.
void StartStream(TextOutput& out, HANDLE handle, bool ownsHandle) {
  out.Handle = HandleNumber(handle);
  out.OwnsHandle = ownsHandle;
  out.ToDevice = GetFileType(handle) == FILE_TYPE_CHAR;
  out.Used = 0;
}

}  // namespace

// The guard is a critical section, which the thread that holds it may enter again.
void HoldStream(TextOutput& out) {
  if (&out == &StdOut && GuardReady) EnterCriticalSection(&StdOutGuard);
}

void ReleaseStream(TextOutput& out) {
  if (&out == &StdOut && GuardReady) LeaveCriticalSection(&StdOutGuard);
}

// Puts standard output and standard error on the process's handles; called before any thread or
// handler can write.
void StartStandardStreams() {
  InitializeCriticalSection(&StdOutGuard);
  GuardReady = true;
  StartStream(StdOut, GetStdHandle(STD_OUTPUT_HANDLE), false);
  StartStream(StdErr, GetStdHandle(STD_ERROR_HANDLE), false);
}

// Starts a stream on a new or emptied file, or on standard output for an empty name.
int OpenOutput(TextOutput& out, std::string_view name) {
  if (name.empty()) {
    StartStream(out, GetStdHandle(STD_OUTPUT_HANDLE), false);
    return 0;
  }
  HANDLE handle = INVALID_HANDLE_VALUE;
  int code = OpenHostName(name, GENERIC_WRITE, CREATE_ALWAYS, handle);
  if (code != 0) return code;
  StartStream(out, handle, true);
  return 0;
}

// Writes what is left and closes the file; standard output stays open.
int CloseFile(TextOutput& out) {
  int code = FlushOutput(out);
  if (!out.OwnsHandle) return code;
  bool closed = Sys.CloseHandle(HandleOf(out.Handle)) != 0;
  DWORD closeError = GetLastError();
  out.Handle = -1;
  out.OwnsHandle = false;
  if (code == 0 && !closed) code = MapHostError(closeError);
  return code;
}
