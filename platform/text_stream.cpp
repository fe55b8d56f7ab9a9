// The buffered text streams' rules, the same on both hosts: a 256-byte buffer handed to the host
// when it is full, at a flush, and at every line end of a stream that leads to a device.
#include <cstdint>
#include <cstring>

#include "platform/host_io.h"
#include "platform/platform.h"

// The buffer is emptied before the write: bytes a failed write may have taken in part are never
// written twice, and the Ctrl-C handler never repeats what a flush already handed over.
int FlushOutput(TextOutput& out) {
  StreamHold hold(out);
  int n = out.Used;
  out.Used = 0;
  if (n == 0) return 0;
  return HostWriteAll(out.Handle, out.Buffer, static_cast<std::size_t>(n));
}

// Adds text to the buffer, handing each full buffer to the host.
int WriteText(TextOutput& out, std::string_view text) {
  StreamHold hold(out);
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
  StreamHold hold(out);
  int code = WriteText(out, "\r\n");
  if (code != 0 || !out.ToDevice) return code;
  return FlushOutput(out);
}
