// List files as Notepad wrote them before 2019: in the ANSI code page (the system's), not UTF-8.
// A text without a byte-order mark is read whole before its first line is taken, and is UTF-8
// only when all of it before a 26 is valid UTF-8; otherwise every byte of it is read in the ANSI
// code page and given as the view's UTF-8. One byte that is not UTF-8 tells the whole file's code
// page, for a line that happens to be valid UTF-8 is still ANSI in such a file. A console is read
// as it comes: its input is UTF-8 for the run.
#include <cstring>
#include <string>

#include "platform/host_io.h"
#include "platform/platform.h"
#include "platform/win32/host_names.h"
#include "platform/win32/syscalls.h"
#include "platform/win32/text_input.h"

namespace {

constexpr unsigned char EndMark = 26;  // the end-of-text character
constexpr std::size_t FirstBlock = 64 * 1024;
// ANSI bytes converted per read: each gives at most three bytes of UTF-8.
constexpr std::size_t AnsiPerRead = TextInput::BufferSize / 3;
// The most bytes one conversion call is asked to judge; its counts are ints.
constexpr std::size_t PieceLimit = std::size_t{1} << 30;

// Makes room in the text's block for at least room more bytes.
void MakeRoom(TextInput& text, std::size_t& capacity, std::size_t room) {
  if (capacity - text.WholeSize >= room) return;
  std::size_t grown = capacity * 2 > text.WholeSize + room ? capacity * 2 : text.WholeSize + room;
  auto* block = static_cast<unsigned char*>(AllocBlock(grown));
  std::memcpy(block, text.Whole, text.WholeSize);
  FreeBlock(text.Whole);
  text.Whole = block;
  capacity = grown;
}

// Reads the text into its block, from the bytes its start read holds to its end or to the read
// that brings a 26: nothing after a 26 belongs to the text.
int ReadWhole(TextInput& text) {
  const std::size_t start = static_cast<std::size_t>(text.End - text.Pos);
  std::size_t capacity = start > FirstBlock ? start : FirstBlock;
  text.Whole = static_cast<unsigned char*>(AllocBlock(capacity));
  std::memcpy(text.Whole, text.Buffer + text.Pos, start);
  text.WholeSize = start;
  bool ended = text.AtEof || std::memchr(text.Whole, EndMark, start) != nullptr;
  while (!ended) {
    MakeRoom(text, capacity, FirstBlock);
    std::size_t got = 0;
    int code = HostRead(text.Handle, text.Whole + text.WholeSize, capacity - text.WholeSize, got);
    if (code != 0) return code;
    ended = got == 0 || std::memchr(text.Whole + text.WholeSize, EndMark, got) != nullptr;
    text.WholeSize += got;
  }
  text.Pos = text.End = 0;
  text.AtEof = false;
  return 0;
}

// Whether bytes[0, n) are valid UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF),
// as the host's strict conversion judges, a piece at a time. A piece never ends inside a
// sequence: it ends before a byte that starts one, and more than three continuation bytes in a
// row are no UTF-8 anyway.
bool IsUtf8(const unsigned char* bytes, std::size_t n) {
  while (n > 0) {
    std::size_t piece = n < PieceLimit ? n : PieceLimit;
    for (int back = 0; piece < n && (bytes[piece] & 0xC0) == 0x80; ++back, --piece) {
      if (back == 3) return false;
    }
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(bytes),
                            static_cast<int>(piece), nullptr, 0) == 0) {
      return false;
    }
    bytes += piece;
    n -= piece;
  }
  return true;
}

}  // namespace

int TakeUnmarkedText(TextInput& text) {
  if (GetFileType(HandleOf(text.Handle)) == FILE_TYPE_CHAR) return 0;
  int code = ReadWhole(text);
  if (code != 0) return code;
  const void* end = std::memchr(text.Whole, EndMark, text.WholeSize);
  std::size_t used = end ? static_cast<const unsigned char*>(end) - text.Whole : text.WholeSize;
  text.Ansi = !IsUtf8(text.Whole, used);
  return 0;
}

// Gives the next bytes of a text read whole: as they are, or converted from ANSI in runs that end
// after a line end where the run holds one. A line end is never part of a double-byte character,
// so no character is cut, but in a line longer than a run, where its first 255 characters are
// long passed.
int ReadWholeText(TextInput& text, std::size_t& got) {
  const unsigned char* from = text.Whole + text.WholeUsed;
  std::size_t left = text.WholeSize - text.WholeUsed;
  if (!text.Ansi) {
    got = left < TextInput::BufferSize ? left : TextInput::BufferSize;
    std::memcpy(text.Buffer, from, got);
    text.WholeUsed += got;
    return 0;
  }
  std::size_t n = left < AnsiPerRead ? left : AnsiPerRead;
  for (std::size_t i = n; n < left && i > 0; --i) {
    if (from[i - 1] == '\n' || from[i - 1] == '\r') {
      n = i;
      break;
    }
  }
  std::wstring wide(n, L'\0');
  int made = n == 0 ? 0
                    : MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(from),
                                          static_cast<int>(n), wide.data(), static_cast<int>(n));
  if (n > 0 && made == 0) return MapHostError(GetLastError());
  std::string utf8 = Utf8Of(std::wstring_view(wide.data(), static_cast<std::size_t>(made)));
  std::memcpy(text.Buffer, utf8.data(), utf8.size());
  got = utf8.size();
  text.WholeUsed += n;
  return 0;
}
