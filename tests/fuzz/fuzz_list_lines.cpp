// The platform's text input on any bytes, served by a replaced Sys.Read in chunks of random size
// (with interrupted reads and, when the input asks for it, a failing one): the EndOfText/ReadLine
// loop of a list file ends, and gives exactly the lines the line rules make of the bytes.
//
// The file itself is a real, empty one, reached through the real directories.
//
// Input: two bytes that choose the chunks (the top bit of the first asks for a read error), then
// the text.
#include <fcntl.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/syscalls.h"

namespace {

constexpr int HostEio = 152;  // what a failing read must come back as

// The text the replaced host calls serve and how they serve it.
struct FakeFile {
  std::string_view Text;
  std::size_t Served = 0;
  std::uint32_t Random = 1;
  int ReadsLeftBeforeError = -1;  // -1: no error
  int Opens = 0;
  int Closes = 0;
  int Fd = -1;  // the list file's own descriptor, once opened
};

FakeFile File;

// Stops the run so that libFuzzer keeps the input as a crash.
void Expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "list lines: %s\n", what);
  std::abort();
}

std::uint32_t NextRandom() {
  std::uint32_t x = File.Random;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return File.Random = x;
}

char ListDir[] = "/tmp/twinlyst-fuzz-XXXXXX";

// Removes the list file and its directory when the fuzzer ends.
void RemoveListFile() {
  std::remove((std::string(ListDir) + "/list.txt").c_str());
  std::remove(ListDir);
}

// The name resolves through the real directories to a real, empty file, whose reads are served
// from the input instead.
const std::string& ListFileName() {
  static const std::string name = [] {
    Expect(mkdtemp(ListDir) != nullptr, "no temporary directory");
    std::atexit(RemoveListFile);
    std::string host = std::string(ListDir) + "/list.txt";
    std::FILE* f = std::fopen(host.c_str(), "w");
    Expect(f != nullptr && std::fclose(f) == 0, "no list file");
    std::string dos = "C:" + host;
    std::replace(dos.begin(), dos.end(), '/', '\\');
    return dos;
  }();
  return name;
}

int CountingOpenAt(int dirFd, const char* name, int flags, mode_t mode) {
  int fd = HostCalls.OpenAt(dirFd, name, flags, mode);
  if (std::strcmp(name, "list.txt") == 0 && (flags & O_PATH) == 0) {
    ++File.Opens;
    File.Fd = fd;
  }
  return fd;
}

// Counts the closes of the list file; the directories the name resolved through close as usual.
int FakeClose(int fd) {
  if (fd == File.Fd) ++File.Closes;
  return HostCalls.Close(fd);
}

// Serves the text in chunks of 1 to 4 bytes, up to 300, or as much as asked; sometimes
// interrupted, and failing with EIO once the chosen number of reads is used up.
ssize_t FakeRead(int fd, void* buffer, std::size_t n) {
  Expect(fd == File.Fd, "reads a descriptor it never opened");
  Expect(n > 0, "asks for no bytes");
  if (File.ReadsLeftBeforeError == 0) {
    errno = EIO;
    return -1;
  }
  if (File.ReadsLeftBeforeError > 0) --File.ReadsLeftBeforeError;
  const std::uint32_t r = NextRandom();
  std::size_t chunk = n;
  switch (r % 4) {
    case 0: chunk = 1 + (r >> 8) % 4; break;
    case 1: chunk = 1 + (r >> 8) % 300; break;
    case 2: break;
    default:
      if ((r >> 8) % 2 == 0) {
        errno = EINTR;
        return -1;
      }
  }
  chunk = std::min({chunk, n, File.Text.size() - File.Served});
  if (chunk > 0) std::memcpy(buffer, File.Text.data() + File.Served, chunk);
  File.Served += chunk;
  return static_cast<ssize_t>(chunk);
}

// The lines of a text by the rules alone: a UTF-8 byte-order mark at the start is no part of it;
// nothing from the first 26 on; CR, LF and CR LF end a line; the last line needs no end; a line
// keeps its first 255 characters.
std::vector<std::string> SlowLines(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  text = text.substr(0, text.find('\x1a'));
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(i, std::min<std::size_t>(end - i, 255)));
    i = end;
    if (i < text.size() && text[i] == '\r') {
      ++i;
      if (i < text.size() && text[i] == '\n') ++i;
    } else if (i < text.size()) {
      ++i;
    }
  }
  return lines;
}

// Reads every line the way a list file is read; gives the first failing code, or 0.
int ReadAllLines(TextInput& text, std::vector<std::string>& lines, std::size_t limit) {
  std::size_t characters = 0;
  for (;;) {
    bool atEnd = false;
    if (int code = EndOfText(text, atEnd)) return code;
    if (atEnd) return 0;
    ShortString line;
    const std::size_t servedBefore = File.Served - static_cast<std::size_t>(text.End - text.Pos);
    if (int code = ReadLine(text, line)) return code;
    const std::size_t servedAfter = File.Served - static_cast<std::size_t>(text.End - text.Pos);
    Expect(servedAfter > servedBefore, "a line takes no byte");
    Expect(line.Length() <= ShortString::MaxLength, "line longer than 255");
    Expect(line.View().find_first_of("\r\n\x1a") == std::string_view::npos,
           "line holds CR, LF or 26");
    characters += static_cast<std::size_t>(line.Length());
    Expect(characters <= limit, "more characters than the input holds");
    Expect(lines.size() < limit + 1, "more lines than bytes");
    lines.emplace_back(line.View());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  File = FakeFile{};
  File.Text = std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2);
  File.Random = (static_cast<std::uint32_t>(data[0] & 0x7f) << 8 | data[1]) * 2654435761u | 1u;
  if (data[0] & 0x80) File.ReadsLeftBeforeError = data[1] % 16;

  const std::string& name = ListFileName();
  Sys.OpenAt = CountingOpenAt;
  Sys.Read = FakeRead;
  Sys.Close = FakeClose;
  TextInput text;
  Expect(OpenTextInput(text, name) == 0, "the open fails");
  Sys.OpenAt = HostCalls.OpenAt;
  Expect(File.Opens == 1, "the open does not reach the host once");
  std::vector<std::string> lines;
  const int code = ReadAllLines(text, lines, File.Text.size());
  Expect(CloseFile(text) == 0, "the close fails");
  Expect(File.Closes == 1, "the close does not reach the host once");
  Sys = HostCalls;

  const std::vector<std::string> expected = SlowLines(File.Text);
  if (code != 0) {
    Expect(File.ReadsLeftBeforeError == 0 && code == HostEio, "fails without a read error");
    Expect(lines.size() <= expected.size(), "more lines before the error than the text holds");
    for (std::size_t i = 0; i < lines.size(); ++i) {
      Expect(lines[i] == expected[i], "a line before the error differs");
    }
  } else {
    Expect(lines == expected, "the lines differ from the rules");
  }
  return 0;
}
