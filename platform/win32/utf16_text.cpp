// Text that Windows tools write as UTF-16 (PowerShell 5's ">" and Out-File), read as the view's
// UTF-8: a list file's lines are names, which the view holds as UTF-8 bytes.
#include <cstring>

#include "platform/host_io.h"
#include "platform/platform.h"

namespace {

// Raw bytes taken per read: their UTF-8 form, at most three bytes for every two, and a unit held
// from the read before fill the text's buffer at most.
constexpr std::size_t RawPerRead = TextInput::BufferSize * 2 / 3 - sizeof(TextInput::Held);
constexpr unsigned Replacement = 0xFFFD;

void PutUtf8(unsigned code, unsigned char* out, std::size_t& n) {
  if (code < 0x80) {
    out[n++] = static_cast<unsigned char>(code);
  } else if (code < 0x800) {
    out[n++] = static_cast<unsigned char>(0xC0 | code >> 6);
    out[n++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out[n++] = static_cast<unsigned char>(0xE0 | code >> 12);
    out[n++] = static_cast<unsigned char>(0x80 | (code >> 6 & 0x3F));
    out[n++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
  } else {
    out[n++] = static_cast<unsigned char>(0xF0 | code >> 18);
    out[n++] = static_cast<unsigned char>(0x80 | (code >> 12 & 0x3F));
    out[n++] = static_cast<unsigned char>(0x80 | (code >> 6 & 0x3F));
    out[n++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
  }
}

unsigned UnitAt(const unsigned char* raw, bool bigEndian) {
  return bigEndian ? (raw[0] << 8 | raw[1]) : (raw[1] << 8 | raw[0]);
}

// Converts the whole units of raw[0, n) to UTF-8 in out; gives how many raw bytes it used. A unit
// or pair cut by the end of the read is left for the next one, unless the text ends there; a
// surrogate without its partner becomes U+FFFD, as an odd last byte does.
std::size_t ConvertUnits(const unsigned char* raw, std::size_t n, bool atEnd, bool bigEndian,
                         unsigned char* out, std::size_t& made) {
  std::size_t i = 0;
  made = 0;
  while (i + 2 <= n) {
    unsigned unit = UnitAt(raw + i, bigEndian);
    bool high = unit >= 0xD800 && unit < 0xDC00;
    if (high && i + 4 > n && !atEnd) break;
    unsigned next = high && i + 4 <= n ? UnitAt(raw + i + 2, bigEndian) : 0;
    if (high && next >= 0xDC00 && next < 0xE000) {
      PutUtf8(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00), out, made);
      i += 4;
      continue;
    }
    bool lone = high || (unit >= 0xDC00 && unit < 0xE000);
    PutUtf8(lone ? Replacement : unit, out, made);
    i += 2;
  }
  if (atEnd && i < n) {
    PutUtf8(Replacement, out, made);
    i = n;
  }
  return i;
}

// Reads until some UTF-8 is made or the text ends, so that got is 0 only at its end.
int ReadUtf16(TextInput& text, std::size_t& got) {
  got = 0;
  unsigned char raw[RawPerRead + sizeof(TextInput::Held)];
  for (;;) {
    std::size_t n = static_cast<std::size_t>(text.HeldCount);
    std::memcpy(raw, text.Held, n);
    std::size_t read = 0;
    int code = HostRead(text.Handle, raw + n, RawPerRead, read);
    if (code != 0) return code;
    n += read;
    std::size_t used = ConvertUnits(raw, n, read == 0, text.Utf16 == 2, text.Buffer, got);
    text.HeldCount = static_cast<int>(n - used);
    std::memcpy(text.Held, raw + used, n - used);
    if (got > 0 || read == 0) return 0;
  }
}

}  // namespace

int HostReadText(TextInput& text, std::size_t& got) {
  if (text.Utf16 != 0) return ReadUtf16(text, got);
  return HostRead(text.Handle, text.Buffer, TextInput::BufferSize, got);
}

bool TakeUtf16Text(TextInput& text, bool bigEndian, const unsigned char* rest, int n) {
  text.Utf16 = bigEndian ? 2 : 1;
  text.HeldCount = n;
  std::memcpy(text.Held, rest, static_cast<std::size_t>(n));
  return true;
}
