// Text that Windows tools write as UTF-16 (PowerShell 5's ">" and Out-File), read as the view's
// UTF-8: a list file's lines are names, which the view holds as UTF-8 bytes.
#include <cstring>
#include <string>

#include "platform/host_io.h"
#include "platform/platform.h"
#include "platform/win32/host_names.h"
#include "platform/win32/text_input.h"

namespace {

// Raw bytes taken per read: their UTF-8 form, at most three bytes for every two, and a unit held
// from the read before fill the text's buffer at most.
constexpr std::size_t RawPerRead = TextInput::BufferSize * 2 / 3 - sizeof(TextInput::Held);
// U+FFFD in UTF-8, for an odd last byte.
constexpr char Replacement[] = "\xEF\xBF\xBD";

unsigned UnitAt(const unsigned char* raw, bool bigEndian) {
  return bigEndian ? (raw[0] << 8 | raw[1]) : (raw[1] << 8 | raw[0]);
}

// Converts the whole units of raw[0, n) to UTF-8 in out; gives how many raw bytes it used. A high
// surrogate cut from its partner by the end of the read is left for the next one, unless the text
// ends there; the host's conversion makes a surrogate without its partner U+FFFD, and so is an
// odd last byte.
std::size_t ConvertUnits(const unsigned char* raw, std::size_t n, bool atEnd, bool bigEndian,
                         unsigned char* out, std::size_t& made) {
  std::wstring units;
  std::size_t used = 0;
  for (; used + 2 <= n; used += 2) {
    units.push_back(static_cast<wchar_t>(UnitAt(raw + used, bigEndian)));
  }
  if (!atEnd && !units.empty() && units.back() >= 0xD800 && units.back() < 0xDC00) {
    units.pop_back();
    used -= 2;
  }
  std::string utf8 = Utf8Of(units);
  if (atEnd && used < n) {
    utf8 += Replacement;
    used = n;
  }
  std::memcpy(out, utf8.data(), utf8.size());
  made = utf8.size();
  return used;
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
  if (text.Whole != nullptr) return ReadWholeText(text, got);
  return HostRead(text.Handle, text.Buffer, TextInput::BufferSize, got);
}

bool TakeUtf16Text(TextInput& text, bool bigEndian, const unsigned char* rest, int n) {
  text.Utf16 = bigEndian ? 2 : 1;
  text.HeldCount = n;
  std::memcpy(text.Held, rest, static_cast<std::size_t>(n));
  return true;
}
