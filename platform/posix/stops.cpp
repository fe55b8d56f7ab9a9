#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "platform/host_io.h"
#include "platform/platform.h"
#include "platform/posix/host_names.h"

// The linker's marks around the executable's own code: the load address and the end of the text.
extern "C" char __executable_start;
extern "C" char etext;

namespace {

// Ctrl-C and Ctrl-Break: what standard output holds is handed to the host, and the run ends
// silently. Only async-signal-safe calls here.
void OnInterrupt(int) {
  const char* data = StdOut.Buffer;
  int n = StdOut.Used;
  while (n > 0) {
    ssize_t done = write(StdOut.Handle, data, static_cast<std::size_t>(n));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) break;
    data += done;
    n -= static_cast<int>(done);
  }
  _exit(0);
}

// Installs the interrupt handler for one signal; the other is held off while it runs.
void CatchInterrupt(int signal) {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGQUIT);
  sigaction(signal, &action, nullptr);
}

}  // namespace

// The stack as the unwinder sees it.
int CaptureFrames(void** frames, int max) {
  return backtrace(frames, max);
}

// Shared libraries lie outside the executable's text, so their frames are not the program's.
bool InProgram(const void* address) {
  auto* p = static_cast<const char*>(address);
  return p >= &__executable_start && p < &etext;
}

// Offsets from the load address are the same in every run, whatever the address space layout.
std::uintptr_t ProgramOffset(const void* address) {
  return static_cast<std::uintptr_t>(static_cast<const char*>(address) - &__executable_start);
}

// Ends the process without the C library's exit handlers.
void HostExit(int status) {
  _exit(status);
}

// Prepares standard output, the stops and the Ctrl-C handling before anything can fail.
void StartStops() {
  StdOut.Handle = STDOUT_FILENO;
  StdOut.OwnsHandle = false;
  StdOut.ToDevice = isatty(STDOUT_FILENO) != 0;
  std::set_new_handler(NewFailed);
  CatchInterrupt(SIGINT);
  CatchInterrupt(SIGQUIT);
  // The first backtrace loads the unwinder, which allocates; a stop must not.
  void* frame[1];
  backtrace(frame, 1);
}
