// Text streams: line input with its line ends and end mark, buffered output and its failures.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/syscalls.h"
#include "tests/support/temp_tree.h"

namespace {

// A temporary directory for the test's files; the host calls are put back at the end.
class TextStreams : public ::testing::Test {
 protected:
  // Tests put their own functions into the global Sys, so a replaced read or write left there
  // would reach the next test run in the same process.
  void TearDown() override { Sys = HostCalls; }

  std::string MakeFile(const std::string& name, const std::string& content) {
    tree.File(name, content);
    return tree.Host(name);
  }

  static std::string Content(const std::string& path) { return ReadAll(path); }

  // Declared before Dir because members are initialised in the order of declaration, and Dir calls
  // tree.Root().
  TempTree tree;
  const std::string Dir = tree.Root();
};

// Reads a whole text the way the list file reader does: a line while the end is not reached.
std::vector<std::string> ReadAllLines(TextInput& text) {
  std::vector<std::string> lines;
  // The bound turns an end that is never reported into a failed comparison instead of a test that
  // hangs.
  for (int guard = 0; guard < 1000; ++guard) {
    bool atEnd = false;
    // These are EXPECT checks because the ASSERT macros return without a value and so do not
    // compile in a function that returns a vector.
    EXPECT_EQ(EndOfText(text, atEnd), 0);
    if (atEnd) break;
    ShortString line;
    EXPECT_EQ(ReadLine(text, line), 0);
    lines.emplace_back(line.View());
  }
  return lines;
}

// Delivers one byte per read, so that every line end falls across a refill of the buffer.
ssize_t OneByteRead(int fd, void* buffer, std::size_t n) {
  // Goes to HostCalls.Read, since Sys.Read is this very function while it is in use and would call
  // itself without end. A request for nothing stays a request for nothing.
  return HostCalls.Read(fd, buffer, n > 0 ? 1 : 0);
}

struct LineCase {
  const char* Title;
  std::string Input;
  std::vector<std::string> Lines;
};

TEST_F(TextStreams, ReadLineSplitsAtEveryKindOfLineEnd) {
  const std::string longLine(300, 'x');
  // Literals are split after \x1a because a hex escape swallows all hex digits that follow, such
  // as the c of "cd". The UTF-16 input gives its length, 6, or the string would end at its first
  // zero byte. A line keeps 255 characters and the rest is dropped: of 300 x's 45 are lost, and
  // the next line still starts at "next".
  const std::vector<LineCase> cases = {
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"LF", "one\ntwo\n", {"one", "two"}},
      {"CR", "one\rtwo\r", {"one", "two"}},
      {"empty lines", "a\r\n\r\n\nb\r\r\n", {"a", "", "", "b", ""}},
      {"LF CR is two line ends", "a\n\rb", {"a", "", "b"}},
      {"last line without line end", "one\r\ntwo", {"one", "two"}},
      {"26 inside a line",
       std::string("ab\x1a"
                   "cd\r\nef\r\n"),
       {"ab"}},
      {"26 at the start",
       std::string("\x1a"
                   "ab\r\n"),
       {}},
      {"300 characters", longLine + "\r\nnext\r\n", {std::string(255, 'x'), "next"}},
      {"256 characters", std::string(256, 'y') + "\nz", {std::string(255, 'y'), "z"}},
      {"empty input", "", {}},
      {"only a line end", "\r\n", {""}},
      {"UTF-8 mark", "\xEF\xBB\xBFone\r\ntwo", {"one", "two"}},
      {"UTF-8 mark alone", "\xEF\xBB\xBF", {}},
      {"UTF-8 mark before a line end", "\xEF\xBB\xBF\r\nx", {"", "x"}},
      {"UTF-8 mark past the start",
       "a\n\xEF\xBB\xBF"
       "b",
       {"a",
        "\xEF\xBB\xBF"
        "b"}},
      {"half a mark", "\xEF\xBB", {"\xEF\xBB"}},
      {"UTF-16 mark, bytes on Linux",
       std::string("\xFF\xFE"
                   "a\0\n\0",
                   6),
       {"\xFF\xFE"
        "a" +
            std::string(1, '\0'),
        std::string(1, '\0')}},
  };
  // With one byte a read, the three bytes of a UTF-8 mark also arrive separately, so the mark must
  // be recognised across refills.
  for (auto reader : {HostCalls.Read, OneByteRead}) {
    for (const LineCase& c : cases) {
      SCOPED_TRACE(std::string(c.Title) + (reader == OneByteRead ? ", one byte a read" : ""));
      Sys.Read = reader;
      std::string path = MakeFile("input.txt", c.Input);
      TextInput text;
      ASSERT_EQ(OpenTextInput(text, path), 0);
      EXPECT_EQ(ReadAllLines(text), c.Lines);
      EXPECT_EQ(CloseFile(text), 0);
    }
  }
}

TEST_F(TextStreams, ReadLineStopsBeforeTheEndMarkForGood) {
  std::string path = MakeFile("marked.txt", std::string("ab\x1a"
                                                        "cd"));
  TextInput text;
  ASSERT_EQ(OpenTextInput(text, path), 0);
  ShortString line;
  ASSERT_EQ(ReadLine(text, line), 0);
  EXPECT_EQ(line.View(), "ab");
  // Asking twice shows that neither call steps over the mark to reach "cd". At the end ReadLine
  // gives code 0 and an empty line, just as for a real empty line, so a reader must ask EndOfText
  // first.
  for (int i = 0; i < 2; ++i) {
    bool atEnd = false;
    ASSERT_EQ(EndOfText(text, atEnd), 0);
    EXPECT_TRUE(atEnd);
    ASSERT_EQ(ReadLine(text, line), 0);
    EXPECT_EQ(line.View(), "");
  }
  CloseFile(text);
}

TEST_F(TextStreams, EmptyNameReadsStandardInputAndLeavesItOpen) {
  std::string path = MakeFile("stdin.txt", "first\r\nsecond");
  // Keeps the real standard input under a spare descriptor so that it can be put back below. After
  // dup2, descriptor 0 holds the file open by itself and fd can be closed.
  int saved = dup(STDIN_FILENO);
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  dup2(fd, STDIN_FILENO);
  close(fd);
  TextInput text;
  ASSERT_EQ(OpenTextInput(text, ""), 0);
  EXPECT_EQ(ReadAllLines(text), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(CloseFile(text), 0);
  // F_GETFD fails with -1 on a closed descriptor, so any other result shows that CloseFile left
  // standard input open.
  EXPECT_NE(fcntl(STDIN_FILENO, F_GETFD), -1);
  dup2(saved, STDIN_FILENO);
  close(saved);
}

TEST_F(TextStreams, DirectoryIsAccessDenied) {
  TextInput text;
  // Linux lets a directory be opened for reading and fails only the read, so the code may come
  // from either step and the test accepts both.
  int code = OpenTextInput(text, Dir);
  if (code == 0) {
    ShortString line;
    code = ReadLine(text, line);
    CloseFile(text);
  }
  EXPECT_EQ(code, ErrAccessDenied);
}

// What a stream handed to the host, for the write tables below.
std::string Written;
int WriteCalls = 0;
int WrittenTo = -1;  // the handle of the last write

ssize_t CaptureWrite(int fd, const void* buffer, std::size_t n) {
  ++WriteCalls;
  WrittenTo = fd;
  Written.append(static_cast<const char*>(buffer), n);
  return static_cast<ssize_t>(n);
}
// Reports one byte taken however many were offered, so the stream must offer the rest again.
ssize_t OneByteWrite(int fd, const void* buffer, std::size_t n) {
  return CaptureWrite(fd, buffer, n > 0 ? 1 : 0);
}
ssize_t InterruptedOnceWrite(int fd, const void* buffer, std::size_t n) {
  // Only the first call sees 0 and fails, with nothing captured. The repeated call passes
  // everything on, so Written shows whether bytes were lost or doubled.
  if (WriteCalls++ == 0) {
    errno = EINTR;
    return -1;
  }
  return CaptureWrite(fd, buffer, n);
}
ssize_t FailingWrite(int, const void*, std::size_t) {
  errno = EIO;
  return -1;
}
ssize_t DiskFullWrite(int, const void*, std::size_t) {
  errno = ENOSPC;
  return -1;
}
// Zero is neither an error nor progress and sets no errno; a loop that merely tried again would
// never end.
ssize_t NothingTakenWrite(int, const void*, std::size_t) {
  return 0;
}
ssize_t HalfThenNothingWrite(int fd, const void* buffer, std::size_t n) {
  // CaptureWrite raises WriteCalls, so only the first call takes anything: of 256 bytes offered it
  // takes 128, and later calls take none.
  if (WriteCalls > 0) return 0;
  return CaptureWrite(fd, buffer, n / 2);
}

// A stream on a made-up handle, for writes that go to a replaced Sys.Write.
TextOutput FakeStream() {
  TextOutput out;
  out.Handle = 1000;
  Written.clear();
  WriteCalls = 0;
  return out;
}

TEST_F(TextStreams, NumbersAreWrittenInPlainDecimal) {
  Sys.Write = CaptureWrite;
  TextOutput out = FakeStream();
  // Zero must still give one digit, and INT32_MIN has no positive counterpart in 32 bits, so
  // negating it before taking digits would overflow.
  for (std::int32_t n : {0, -1, 7, 10, -100, INT32_MIN, INT32_MAX}) {
    ASSERT_EQ(WriteNumber(out, n), 0);
    ASSERT_EQ(WriteChar(out, ' '), 0);
  }
  ASSERT_EQ(FlushOutput(out), 0);
  EXPECT_EQ(Written, "0 -1 7 10 -100 -2147483648 2147483647 ");
}

struct WriteCase {
  const char* Title;
  ssize_t (*Writer)(int, const void*, std::size_t);
  int Code;
};

TEST_F(TextStreams, HostWriteResultsBecomeCodes) {
  // 303 bytes are more than one buffer: 256 go out during WriteText and 47 stay for FlushOutput.
  // The different tail shows that the last bytes arrive, and in order.
  const std::string text = std::string(300, 'a') + "end";
  const std::vector<WriteCase> cases = {
      {"whole writes", CaptureWrite, 0},
      {"one byte a write", OneByteWrite, 0},
      {"interrupted once", InterruptedOnceWrite, 0},
      {"EIO", FailingWrite, ErrDriveNotReady},
      {"ENOSPC", DiskFullWrite, ErrDiskFull},
      {"nothing taken", NothingTakenWrite, ErrDiskFull},
      {"short write, then nothing", HalfThenNothingWrite, ErrDiskFull},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.Title);
    Sys.Write = c.Writer;
    TextOutput out = FakeStream();
    // The buffer fills at 256 bytes, so a failing host shows in WriteText itself.
    EXPECT_EQ(WriteText(out, text), c.Code);
    if (c.Code == 0) {
      EXPECT_EQ(FlushOutput(out), 0);
      EXPECT_EQ(Written, text);
    }
  }
}

TEST_F(TextStreams, FileStreamIsWrittenOnlyWhenFullOrClosed) {
  std::string path = MakeFile("out.txt", "old content that must go");
  TextOutput out;
  ASSERT_EQ(OpenOutput(out, path), 0);
  EXPECT_EQ(Content(path), "");
  // 253 characters and CR LF make 255 bytes, one short of a full buffer, so the file is still
  // empty. The 'b' is byte 256 and sends them all. "42" and its line end are 4 more bytes, held
  // until CloseFile brings the file to 260.
  ASSERT_EQ(WriteText(out, std::string(253, 'a')), 0);
  ASSERT_EQ(WriteLineEnd(out), 0);
  EXPECT_EQ(Content(path), "");
  ASSERT_EQ(WriteChar(out, 'b'), 0);
  EXPECT_EQ(Content(path), std::string(253, 'a') + "\r\nb");
  ASSERT_EQ(WriteNumber(out, 42), 0);
  ASSERT_EQ(WriteLineEnd(out), 0);
  EXPECT_EQ(Content(path).size(), 256u);
  ASSERT_EQ(CloseFile(out), 0);
  EXPECT_EQ(Content(path), std::string(253, 'a') + "\r\nb42\r\n");
}

TEST_F(TextStreams, DeviceStreamIsWrittenAtEveryLineEnd) {
  std::string path = Dir + "/device.txt";
  TextOutput out;
  ASSERT_EQ(OpenOutput(out, path), 0);
  // Set after the open, on an ordinary file, so that the test can read back what has been written
  // at each step.
  out.ToDevice = true;  // stands in for the console
  ASSERT_EQ(WriteText(out, "line"), 0);
  EXPECT_EQ(Content(path), "");
  ASSERT_EQ(WriteLineEnd(out), 0);
  EXPECT_EQ(Content(path), "line\r\n");
  ASSERT_EQ(CloseFile(out), 0);
}

TEST_F(TextStreams, FullDeviceFailsAtTheFlush) {
  TextOutput out;
  // Linux fails every write to /dev/full with ENOSPC. The line end still returns 0, so this stream
  // is not flushed by line and the error waits for the flush.
  ASSERT_EQ(OpenOutput(out, "/dev/full"), 0);
  ASSERT_EQ(WriteText(out, "held in the buffer"), 0);
  ASSERT_EQ(WriteLineEnd(out), 0);
  EXPECT_EQ(FlushOutput(out), ErrDiskFull);
  // A failed flush does not block the stream: new text is accepted, and CloseFile reports the full
  // disk again.
  ASSERT_EQ(WriteText(out, "more"), 0);
  EXPECT_EQ(CloseFile(out), ErrDiskFull);
}

TEST_F(TextStreams, EmptyOutputNameWritesStandardOutputWithoutOwningIt) {
  Sys.Write = CaptureWrite;
  // Used here to clear the capture; OpenOutput then points the stream at standard output, as
  // WrittenTo shows below.
  TextOutput out = FakeStream();
  ASSERT_EQ(OpenOutput(out, ""), 0);
  ASSERT_EQ(WriteText(out, "report"), 0);
  ASSERT_EQ(CloseFile(out), 0);
  EXPECT_EQ(Written, "report");
  EXPECT_EQ(WrittenTo, STDOUT_FILENO);
  EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);
}

}  // namespace
