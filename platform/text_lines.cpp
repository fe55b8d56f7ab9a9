// Reading a text stream line by line, the same on both hosts: CR, LF or CR LF end a line, and
// the end-of-text character 26 ends the text.
#include <cstring>

#include "platform/host_io.h"
#include "platform/platform.h"

namespace {

constexpr int EndMark = 26;  // the end-of-text character
constexpr int NoByte = -1;
// The byte-order mark that Windows editors (Notepad until 2019) put at the start of UTF-8 text.
constexpr unsigned char Utf8Mark[] = {0xEF, 0xBB, 0xBF};
constexpr int MarkLength = sizeof Utf8Mark;

bool StartsWith(const TextInput& text, unsigned char first, unsigned char second) {
  return text.End >= 2 && text.Buffer[0] == first && text.Buffer[1] == second;
}

// Reads the first bytes, as many as a UTF-8 mark holds unless the text is shorter, and takes a
// byte-order mark away: a UTF-8 one is no part of the first line, a UTF-16 one is the host's. A
// text without a mark is the host's to take as it reads bytes.
int ReadStart(TextInput& text) {
  text.Started = true;
  std::size_t have = 0;
  while (have < MarkLength) {
    std::size_t got = 0;
    int code = HostRead(text.Handle, text.Buffer + have, MarkLength - have, got);
    if (code != 0) return code;
    if (got == 0) {
      text.AtEof = true;
      break;
    }
    have += got;
  }
  text.Pos = 0;
  text.End = static_cast<int>(have);
  if (have == MarkLength && std::memcmp(text.Buffer, Utf8Mark, MarkLength) == 0) {
    text.Pos = MarkLength;
    return 0;
  }
  if (StartsWith(text, 0xFF, 0xFE) || StartsWith(text, 0xFE, 0xFF)) {
    if (TakeUtf16Text(text, text.Buffer[0] == 0xFE, text.Buffer + 2, text.End - 2)) {
      text.End = 0;
    }
    return 0;
  }
  return TakeUnmarkedText(text);
}

// Gives the next byte without taking it, reading more from the host when the buffer is used up;
// c is NoByte at the end of the input.
int PeekByte(TextInput& text, int& c) {
  if (!text.Started) {
    int code = ReadStart(text);
    if (code != 0) return code;
  }
  while (text.Pos == text.End && !text.AtEof) {
    std::size_t got = 0;
    int code = HostReadText(text, got);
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
  text.Started = false;
  text.Pos = 0;
  text.End = 0;
  text.Utf16 = 0;
  text.HeldCount = 0;
  text.Whole = nullptr;
  text.WholeSize = 0;
  text.WholeUsed = 0;
  text.Ansi = false;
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
