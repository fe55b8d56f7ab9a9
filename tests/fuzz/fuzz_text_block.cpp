// The text block reader on any bytes: FindMarker finds the first even-offset marker and nothing
// else, and ReadTextLine, looped over the whole buffer the way the block reader does, always moves
// forward, stays inside the buffer, gives lines of at most 255 characters and gives back every
// byte but the line ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "texts/texts.h"

namespace {

// Stops the run so that libFuzzer keeps the input as a crash.
void Expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "text block: %s\n", what);
  std::abort();
}

// The first even offset where marker stands in data, found the slow way; -1 when none.
std::int32_t SlowFindMarker(std::string_view marker, std::string_view data) {
  for (std::size_t i = 0; i + marker.size() <= data.size(); i += 2) {
    if (data.substr(i, marker.size()) == marker) return static_cast<std::int32_t>(i);
  }
  return -1;
}

// Checks FindMarker with the block's marker and with a short marker the input chooses.
void CheckFindMarker(const unsigned char* buffer, std::int32_t size) {
  const std::string_view data(reinterpret_cast<const char*>(buffer),
                              static_cast<std::size_t>(size));
  Expect(FindMarker("##starttextu", buffer, size) == SlowFindMarker("##starttextu", data),
         "FindMarker misses or invents the block's marker");
  if (size == 0) return;
  const std::size_t length = buffer[0] % 8;
  const std::string_view marker = data.substr(1, length);
  Expect(FindMarker(marker, buffer, size) == SlowFindMarker(marker, data),
         "FindMarker misses or invents a short marker");
}

// Reads lines from TextPos to the end of the buffer, checking each step, and compares the bytes
// the lines and their line ends stand for with the buffer itself.
void CheckReadLoop(const unsigned char* buffer, std::int32_t size) {
  const std::int32_t start = TextPos;
  std::string rebuilt;
  std::int32_t lines = 0;
  while (TextPos < TextBufferSize) {
    const std::int32_t before = TextPos;
    const ShortString line = ReadTextLine(buffer);
    Expect(TextPos > before, "ReadTextLine does not move forward");
    Expect(TextPos <= size, "ReadTextLine moves past the end");
    Expect(line.Length() <= ShortString::MaxLength, "line longer than 255");
    Expect(line.View().find('\r') == std::string_view::npos, "line holds a CR");
    const std::int32_t taken = TextPos - before;
    const std::int32_t ending = taken - line.Length();
    Expect(ending >= 0 && ending <= 2, "line end of more than two bytes");
    if (line.Length() < ShortString::MaxLength && TextPos < size) {
      Expect(ending > 0, "a short line stops without a line end");
    }
    if (line.Length() == ShortString::MaxLength) Expect(ending == 0, "a full line takes its end");
    rebuilt.append(line.View());
    if (ending >= 1) {
      Expect(buffer[before + line.Length()] == '\r', "line end is no CR");
      rebuilt.push_back('\r');
    }
    if (ending == 2) {
      Expect(buffer[before + line.Length() + 1] == '\n', "two-byte line end is no CR LF");
      rebuilt.push_back('\n');
    }
    Expect(++lines <= size, "more lines than bytes");
  }
  Expect(TextPos == size, "the loop stops before the end");
  const std::string_view read(reinterpret_cast<const char*>(buffer) + start,
                              static_cast<std::size_t>(size - start));
  Expect(rebuilt == read, "lines and line ends differ from the buffer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  // A block of exactly the input's size, so that reading one byte too far is caught.
  auto* buffer = static_cast<unsigned char*>(std::malloc(size == 0 ? 1 : size));
  if (size > 0) std::memcpy(buffer, data, size);
  TextBuffer = buffer;
  TextBufferSize = static_cast<std::int32_t>(size);

  CheckFindMarker(buffer, TextBufferSize);
  TextPos = FindMarker("##starttextu", buffer, TextBufferSize);
  Expect(TextPos == -1 || (TextPos % 2 == 0 && TextPos + 12 <= TextBufferSize),
         "marker offset odd or outside the buffer");
  if (TextPos == -1) TextPos = 0;
  CheckReadLoop(buffer, TextBufferSize);

  TextBuffer = nullptr;
  TextBufferSize = 0;
  TextPos = 0;
  std::free(buffer);
  return 0;
}
