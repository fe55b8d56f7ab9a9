// Reading a text stream line by line, the same on both hosts: CR, LF or CR LF end a line, and
// the end-of-text character 26 ends the text.
#include "platform/host_io.h"
#include "platform/platform.h"

namespace {

constexpr int EndMark = 26;  // the end-of-text character
constexpr int NoByte = -1;

// Gives the next byte without taking it, reading more from the host when the buffer is used up;
// c is NoByte at the end of the input.
int PeekByte(TextInput& text, int& c) {
  while (text.Pos == text.End && !text.AtEof) {
    std::size_t got = 0;
    int code = HostRead(text.Handle, text.Buffer, TextInput::BufferSize, got);
    if (code != 0) return code;
    text.Pos = 0;
    text.End = static_cast<int>(got);
    if (got == 0) text.AtEof = true;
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

void StartTextInput(TextInput& text, int handle, bool ownsHandle) {
  text.Handle = handle;
  text.OwnsHandle = ownsHandle;
  text.AtEof = false;
  text.Pos = 0;
  text.End = 0;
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
