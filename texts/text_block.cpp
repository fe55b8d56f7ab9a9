#include <cstdint>
#include <cstring>
#include <limits>

#include "texts/texts.h"

namespace {

// The marker is held in upper case only: read through volatile, so the compiler cannot fold the
// lower-casing into a stored lower-case copy that the search would find in the executable itself.
const volatile char TextMarker[] = "##STARTTEXTU";

// Exit status of a run whose text source ends before its block does; no DOS error code uses it.
constexpr int TextBlockDamagedStatus = 1;

// The marker line as it stands in a block: the marker lower-cased now, at the search.
ShortString MarkerLine() {
  ShortString marker;
  for (std::size_t i = 0; i + 1 < sizeof TextMarker; ++i) marker.Append(TextMarker[i]);
  marker.LowerCase();
  return marker;
}

// Ends the run when the source ends before a keyword line it needs: one line, status 1.
[[noreturn]] void TextBlockDamaged(std::string_view sourceName) {
  FreeBlock(TextBuffer);
  TextBuffer = nullptr;
  IoCheck(WriteText(StdOut, "Text block damaged or missing: "));
  IoCheck(WriteText(StdOut, sourceName));
  IoCheck(WriteLineEnd(StdOut));
  EndProgram(TextBlockDamagedStatus);
}

// Reads lines up to and including the keyword line, handing every other line to add. A source
// that runs out first ends the run, so no text is ever used half-read.
template <typename Add>
void ReadSection(std::string_view keyword, std::string_view sourceName, Add add) {
  for (;;) {
    if (TextPos >= TextBufferSize) TextBlockDamaged(sourceName);
    const ShortString line = ReadTextLine(TextBuffer);
    if (line.View() == keyword) return;
    add(line.View());
  }
}

// A buffer's size is a signed 32-bit count; more is memory the run cannot have.
constexpr std::uint32_t LargestBuffer = std::numeric_limits<std::int32_t>::max();

// Reads a file that tells no size (a FIFO, a device) to its end, into blocks that double as they
// fill; the last block is TextBuffer, of which TextBufferSize bytes are the file's.
void ReadToEnd(ByteFile& file) {
  std::uint32_t room = 4096, size = 0;
  auto* bytes = static_cast<unsigned char*>(AllocBlock(room));
  for (;;) {
    std::uint32_t count = 0;
    IoCheck(ReadBlock(file, bytes + size, room - size, count));
    size += count;
    if (size < room) break;
    if (room > LargestBuffer / 2) OutOfMemoryStop();
    auto* larger = static_cast<unsigned char*>(AllocBlock(room * 2));
    std::memcpy(larger, bytes, size);
    FreeBlock(bytes);
    bytes = larger;
    room *= 2;
  }
  TextBuffer = bytes;
  TextBufferSize = static_cast<std::int32_t>(size);
  IoCheck(CloseFile(file));
}

// Reads the whole of an open file into a fresh TextBuffer of exactly its size.
void ReadWholeFile(ByteFile& file, bool sizeKnown) {
  if (!sizeKnown) return ReadToEnd(file);
  std::int64_t size = 0;
  IoCheck(FileSizeOf(file, size));
  if (size > LargestBuffer) OutOfMemoryStop();
  TextBufferSize = static_cast<std::int32_t>(size);
  TextBuffer = static_cast<unsigned char*>(AllocBlock(static_cast<std::size_t>(size)));
  IoCheck(ReadBlock(file, TextBuffer, static_cast<std::uint32_t>(size)));
  IoCheck(CloseFile(file));
}

// Takes the help, the summary head and the summary tail from the block of an open text source.
void ReadTexts(ByteFile& file, std::string_view sourceName, bool sizeKnown) {
  ReadWholeFile(file, sizeKnown);
  TextPos = FindMarker(MarkerLine(), TextBuffer, TextBufferSize);
  if (TextPos == -1) TextPos = 0;

  ReadSection("#napoveda", sourceName, [](std::string_view) {});
  HelpText.clear();
  ReadSection("#hotovo", sourceName, [](std::string_view line) {
    HelpText.append(line);
    HelpText.append("\r\n");
  });
  FinishedText.clear();
  ReadSection("#souboru", sourceName, [](std::string_view line) {
    FinishedText.append("\r\n");
    FinishedText.append(line);
  });
  FilesText.clear();
  ReadSection("#konec", sourceName, [](std::string_view line) { FilesText.append(line); });

  FreeBlock(TextBuffer);
  TextBuffer = nullptr;
  TextBufferSize = 0;
  TextPos = 0;
}

}  // namespace

// Finds the marker at the even offsets only, so that a block appended at an even offset is found
// while a copy of the marker at an odd one is not.
std::int32_t FindMarker(std::string_view marker, const unsigned char* data, std::int32_t size) {
  const std::int64_t n = static_cast<std::int64_t>(marker.size());
  if (n == 0) return size >= 0 ? 0 : -1;
  // The block is at the end of a large executable: memchr skips to each first byte of the marker.
  for (std::int64_t i = 0; i + n <= size; ++i) {
    const void* hit = std::memchr(data + i, marker[0], static_cast<std::size_t>(size - n + 1 - i));
    if (hit == nullptr) return -1;
    i = static_cast<const unsigned char*>(hit) - data;
    if (i % 2 == 0 && std::memcmp(data + i, marker.data(), static_cast<std::size_t>(n)) == 0) {
      return static_cast<std::int32_t>(i);
    }
  }
  return -1;
}

// Takes the next line from TextPos, never reading past the last byte of TextBuffer.
ShortString ReadTextLine(const unsigned char* data) {
  ShortString line;
  while (TextPos < TextBufferSize) {
    const unsigned char c = data[TextPos];
    if (c == 13) {
      const bool crLf = TextPos + 1 < TextBufferSize && data[TextPos + 1] == 10;
      TextPos += crLf ? 2 : 1;
      return line;
    }
    line.Append(static_cast<char>(c));
    ++TextPos;
    if (line.Length() == ShortString::MaxLength) return line;
  }
  return line;
}

// Reads the named file whole and takes the texts from it.
void ReadTextBlock(std::string_view sourceName) {
  ByteFile file;
  bool sizeKnown = true;
  IoCheck(OpenNamedRead(file, sourceName, sizeKnown));
  ReadTexts(file, sourceName, sizeKnown);
}

// The executable's own file, whatever its name: one that cannot be opened has no block to give.
void ReadOwnTextBlock(std::string_view programPath) {
  ByteFile file;
  if (OpenOwnExecutable(file) != 0) TextBlockDamaged(programPath);
  ReadTexts(file, programPath, true);
}
