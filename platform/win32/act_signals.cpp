// Ctrl-C, Ctrl-Break and the console's closing around the acts, and whether standard output can
// still be written.
#include "platform/host_io.h"
#include "platform/platform.h"
#include "platform/win32/syscalls.h"

namespace {

// The event that came, plus one; 0 while none did.
volatile LONG Signalled = 0;

// Held over each act's calls; the handler of a closing console waits on it.
CRITICAL_SECTION ActGuard;

// The handler runs on a thread of the host's own: an interrupt is noted, and the run stops
// after the act under way. A console that closes ends the process as soon as its handler
// returns, so that handler waits for the act under way first.
BOOL WINAPI NoteStop(DWORD event) {
  InterlockedCompareExchange(&Signalled, static_cast<LONG>(event) + 1, 0);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    EnterCriticalSection(&ActGuard);
    FlushOutput(StdOut);
    FlushOutput(StdErr);
    HostExit(static_cast<int>(STATUS_CONTROL_C_EXIT));
  }
  return TRUE;
}

}  // namespace

void PrepareActSignals() {
  InitializeCriticalSection(&ActGuard);
  SetConsoleCtrlHandler(NoteStop, TRUE);
}

void HoldActSignals() {
  EnterCriticalSection(&ActGuard);
}

void ReleaseActSignals() {
  LeaveCriticalSection(&ActGuard);
}

bool StopSignalled() {
  return Signalled != 0;
}

// The status of a console program that Ctrl-C ended.
void EndByStopSignal() {
  FlushOutput(StdOut);
  HostExit(static_cast<int>(STATUS_CONTROL_C_EXIT));
}

// A pipe is peeked at, which fails once its reader has gone; a write of no bytes meets a closed
// handle and, on Windows' own pipes, one whose reader has gone. Wine's pipes of Linux tell
// neither: there the first line written after the reader went is the one that tells.
int ProbeStandardOutput() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return ErrOutputClosed;
  if (StandardOutputGone) return ErrBrokenPipe;
  DWORD available = 0;
  if (GetFileType(out) == FILE_TYPE_PIPE &&
      !PeekNamedPipe(out, nullptr, 0, nullptr, &available, nullptr) &&
      PipeReaderGone(GetLastError())) {
    return ErrBrokenPipe;
  }
  DWORD done = 0;
  if (Sys.WriteFile(out, "", 0, &done)) return 0;
  DWORD error = GetLastError();
  if (error == ERROR_INVALID_HANDLE || error == ERROR_ACCESS_DENIED) return ErrOutputClosed;
  if (PipeReaderGone(error)) return ErrBrokenPipe;
  return MapHostError(error);
}
