#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/host_names.h"
#include "platform/posix/syscalls.h"

namespace {

constexpr int EndMark = 26;  // the end-of-text character
constexpr int NoByte = -1;

// Sets up the stream on an open handle with nothing read yet.
void StartInput(TextInput& text, int handle, bool ownsHandle) {
  text.Handle = handle;
  text.OwnsHandle = ownsHandle;
  text.AtEof = false;
  text.Pos = 0;
  text.End = 0;
}

// Gives the next byte without taking it, reading more from the host when the buffer is used up;
// c is NoByte at the end of the input.
int PeekByte(TextInput& text, int& c) {
  while (text.Pos == text.End && !text.AtEof) {
    ssize_t n = Sys.Read(text.Handle, text.Buffer, TextInput::BufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return MapHostError(errno);
    }
    text.Pos = 0;
    text.End = static_cast<int>(n);
    if (n == 0) text.AtEof = true;
  }
  c = text.Pos < text.End ? text.Buffer[text.Pos] : NoByte;
  return 0;
}

// Takes the line end that starts with c (already peeked): CR, LF, or CR LF as one.
int SkipLineEnd(TextInput& text, int c) {
  ++text.Pos;
  if (c != '\r') return 0;
  int code = PeekByte(text, c);
  if (code == 0 && c == '\n') ++text.Pos;
  return code;
}

}  // namespace

// Starts reading a text file, or standard input for an empty name.
int OpenTextInput(TextInput& text, std::string_view name) {
  if (name.empty()) {
    StartInput(text, STDIN_FILENO, false);
    return 0;
  }
  int fd = -1;
  int code = OpenNamedInput(name, fd);
  if (code != 0) return code;
  StartInput(text, fd, true);
  return 0;
}

// Characters past the 255th are read and dropped so that the next call starts on the next line.
int ReadLine(TextInput& text, ShortString& line) {
  line.Assign("");
  for (;;) {
    int c = NoByte;
    int code = PeekByte(text, c);
    if (code != 0) return code;
    if (c == NoByte || c == EndMark) return 0;
    if (c == '\r' || c == '\n') return SkipLineEnd(text, c);
    line.Append(static_cast<char>(c));
    ++text.Pos;
  }
}

// Tells whether no line is left: no more bytes, or the end mark next.
int EndOfText(TextInput& text, bool& atEnd) {
  int c = NoByte;
  int code = PeekByte(text, c);
  atEnd = c == NoByte || c == EndMark;
  return code;
}

// Ends the reading; standard input stays open.
int CloseFile(TextInput& text) {
  int code = 0;
  if (text.OwnsHandle && Sys.Close(text.Handle) != 0) code = MapHostError(errno);
  StartInput(text, -1, false);
  return code;
}
