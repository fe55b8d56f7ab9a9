#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/host_names.h"
#include "platform/posix/syscalls.h"

// Standard output starts on handle 1 so that even a stop before StartStops has somewhere to write;
// StartStops decides whether it is the console.
TextOutput StdOut{1, false, false, 0, {}};

namespace {

// Hands all n bytes to the host; a write that stops taking bytes is a full disk (101).
int WriteAll(int handle, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t done = Sys.Write(handle, data, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      return MapHostError(errno);
    }
    if (done == 0) return ErrDiskFull;
    data += done;
    n -= static_cast<std::size_t>(done);
  }
  return 0;
}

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

// The buffer is emptied before the write: bytes a failed write may have taken in part are never
// written twice, and the Ctrl-C handler never repeats what a flush already handed over.
int FlushOutput(TextOutput& out) {
  int n = out.Used;
  out.Used = 0;
  if (n == 0) return 0;
  return WriteAll(out.Handle, out.Buffer, static_cast<std::size_t>(n));
}

// Adds text to the buffer, handing each full buffer to the host.
int WriteText(TextOutput& out, std::string_view text) {
  while (!text.empty()) {
    std::size_t room = static_cast<std::size_t>(TextOutput::BufferSize - out.Used);
    std::size_t n = text.size() < room ? text.size() : room;
    std::memcpy(out.Buffer + out.Used, text.data(), n);
    out.Used += static_cast<int>(n);
    text.remove_prefix(n);
    if (out.Used == TextOutput::BufferSize) {
      int code = FlushOutput(out);
      if (code != 0) return code;
    }
  }
  return 0;
}

// Adds one character.
int WriteChar(TextOutput& out, char c) {
  return WriteText(out, std::string_view(&c, 1));
}

// The magnitude is taken unsigned so that the smallest number has one too.
int WriteNumber(TextOutput& out, std::int32_t number) {
  char digits[11];
  int start = sizeof digits;
  std::uint32_t rest =
      number < 0 ? 0u - static_cast<std::uint32_t>(number) : static_cast<std::uint32_t>(number);
  do {
    digits[--start] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (number < 0) digits[--start] = '-';
  return WriteText(out, std::string_view(digits + start, sizeof digits - start));
}

// Ends a line with CR LF; the console sees each line as soon as it ends.
int WriteLineEnd(TextOutput& out) {
  int code = WriteText(out, "\r\n");
  if (code != 0 || !out.ToDevice) return code;
  return FlushOutput(out);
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
