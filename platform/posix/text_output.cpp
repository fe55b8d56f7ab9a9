#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host_io.h"
#include "platform/platform.h"
#include "platform/posix/host_names.h"
#include "platform/posix/syscalls.h"

// Standard output starts on handle 1 so that even a stop before StartStops has somewhere to write;
// StartStops decides whether it is the console.
TextOutput StdOut{1, false, false, 0, {}};

// A signal handler runs on the thread it interrupts, so it could never wait for a hold: the
// handler copes with a half-written buffer instead (FlushOutput empties it before writing).
void HoldStream(TextOutput&) {}
void ReleaseStream(TextOutput&) {}

namespace {

// Sets up a stream on an open handle, with an empty buffer.
void StartStream(TextOutput& out, int handle, bool ownsHandle) {
  out.Handle = handle;
  out.OwnsHandle = ownsHandle;
  out.ToDevice = isatty(handle) != 0;
  out.Used = 0;
}

}  // namespace

// Starts a stream on a new or emptied file, or on standard output for an empty name.
int OpenOutput(TextOutput& out, std::string_view name) {
  if (name.empty()) {
    StartStream(out, STDOUT_FILENO, false);
    return 0;
  }
  int fd = -1;
  int code = OpenOutputFile(name, fd);
  if (code != 0) return code;
  StartStream(out, fd, true);
  return 0;
}

// Writes what is left and closes the file; standard output stays open.
int CloseFile(TextOutput& out) {
  int code = FlushOutput(out);
  if (!out.OwnsHandle) return code;
  int closed = Sys.Close(out.Handle);
  int closeError = errno;
  out.Handle = -1;
  out.OwnsHandle = false;
  if (code == 0 && closed != 0) code = MapHostError(closeError);
  return code;
}
