// The Windows half's files of bytes, text streams, error codes and digests, under wine in the
// cross build.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/syscalls.h"
#include "tests/support/temp_tree.h"

namespace {

std::string Hex(const unsigned char* bytes, int n) {
  static const char Digits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < n; ++i) {
    text += Digits[bytes[i] >> 4];
    text += Digits[bytes[i] & 15];
  }
  return text;
}

// RFC 1321's test suite, through CNG, with one stream restarted for every case.
TEST(Win32Md5, GivesTheStandardDigests) {
  const struct {
    std::string Input;
    const char* Digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  Md5Stream* stream = NewMd5Stream();
  for (const auto& c : cases) {
    IoCheck(Md5Start(*stream));
    // In two runs, so that the digest is not of one call only.
    std::size_t half = c.Input.size() / 2;
    IoCheck(Md5Add(*stream, c.Input.data(), half));
    IoCheck(Md5Add(*stream, c.Input.data() + half, c.Input.size() - half));
    unsigned char digest[16];
    IoCheck(Md5Finish(*stream, digest));
    EXPECT_EQ(Hex(digest, 16), c.Digest) << c.Input;
  }
  FreeMd5Stream(stream);
}

class Win32FilesTest : public ::testing::Test {
 protected:
  void TearDown() override { Sys = HostCalls; }
  TempTree tree;
};

// Larger than the read-ahead buffer, read in runs that straddle its refills.
TEST_F(Win32FilesTest, ReadsWholeFilesInAnyRunLength) {
  std::string content;
  for (int i = 0; i < 300000; ++i) content += static_cast<char>('a' + i % 23);
  tree.File("big.bin", content);
  for (std::uint32_t run : {1000u, 131072u, 400000u}) {
    ByteFile file;
    ASSERT_EQ(OpenRead(file, tree.Dos("big.bin")), 0);
    std::int64_t size = 0;
    EXPECT_EQ(FileSizeOf(file, size), 0);
    EXPECT_EQ(size, static_cast<std::int64_t>(content.size()));
    std::string read, buffer(run, '\0');
    std::uint32_t count = 0;
    do {
      ASSERT_EQ(ReadBlock(file, buffer.data(), run, count), 0);
      read.append(buffer, 0, count);
    } while (count == run);
    EXPECT_EQ(read, content) << run;
    EXPECT_EQ(ReadBlock(file, buffer.data(), 1), ErrReadPastEnd);
    EXPECT_EQ(CloseFile(file), 0);
  }
}

TEST_F(Win32FilesTest, OwnExecutableIsThisProgram) {
  ByteFile file;
  ASSERT_EQ(OpenOwnExecutable(file), 0);
  char magic[2];
  EXPECT_EQ(ReadBlock(file, magic, 2), 0);
  EXPECT_EQ(std::string(magic, 2), "MZ");
  EXPECT_EQ(CloseFile(file), 0);
  EXPECT_EQ(ProgramPath().View().substr(1, 2), ":\\");
}

// A file is flushed when the buffer is full and when it is closed, never at a line end.
TEST_F(Win32FilesTest, TextOutputToAFileKeepsItsBufferUntilFull) {
  TextOutput out;
  ASSERT_EQ(OpenOutput(out, tree.Dos("out.txt")), 0);
  EXPECT_FALSE(out.ToDevice);
  EXPECT_EQ(WriteText(out, "line"), 0);
  EXPECT_EQ(WriteNumber(out, -2147483647 - 1), 0);
  EXPECT_EQ(WriteLineEnd(out), 0);
  EXPECT_EQ(tree.Read("out.txt"), "");
  EXPECT_EQ(CloseFile(out), 0);
  EXPECT_EQ(tree.Read("out.txt"), "line-2147483648\r\n");
  // Created again, it is emptied.
  ASSERT_EQ(OpenOutput(out, tree.Dos("OUT.TXT")), 0);
  EXPECT_EQ(CloseFile(out), 0);
  EXPECT_EQ(tree.Read("out.txt"), "");
}

TEST_F(Win32FilesTest, TextInputReadsLinesWithEveryLineEnd) {
  tree.File("list.txt",
            "one\r\ntwo\nthree\rfour\r\n\x1a"
            "after");
  TextInput text;
  ASSERT_EQ(OpenTextInput(text, tree.Dos("list.txt")), 0);
  std::string lines;
  bool atEnd = false;
  while (EndOfText(text, atEnd) == 0 && !atEnd) {
    ShortString line;
    ASSERT_EQ(ReadLine(text, line), 0);
    lines += std::string(line.View()) + "|";
  }
  EXPECT_EQ(lines, "one|two|three|four|");
  EXPECT_EQ(CloseFile(text), 0);
  tree.Dir("dir");
  EXPECT_EQ(OpenTextInput(text, tree.Dos("dir")), ErrAccessDenied);
}

BOOL FailingWrite(HANDLE, const void*, DWORD, DWORD*) {
  SetLastError(ERROR_DISK_FULL);
  return FALSE;
}
BOOL FailingRead(HANDLE, void*, DWORD, DWORD*) {
  SetLastError(ERROR_NOT_READY);
  return FALSE;
}
HANDLE FailingCreate(const wchar_t*, DWORD, DWORD, DWORD, DWORD) {
  SetLastError(ERROR_SHARING_VIOLATION);
  return INVALID_HANDLE_VALUE;
}

// Windows' codes become the view's: a full disk 101, a drive not ready 152, a sharing
// violation 5.
TEST_F(Win32FilesTest, HostFailuresGiveTheViewsCodes) {
  tree.File("a.txt", "abc");
  TextOutput out;
  ASSERT_EQ(OpenOutput(out, tree.Dos("out.txt")), 0);
  Sys.WriteFile = FailingWrite;
  EXPECT_EQ(WriteText(out, "x"), 0);
  EXPECT_EQ(FlushOutput(out), ErrDiskFull);
  Sys = HostCalls;
  EXPECT_EQ(CloseFile(out), 0);

  ByteFile file;
  ASSERT_EQ(OpenRead(file, tree.Dos("a.txt")), 0);
  Sys.ReadFile = FailingRead;
  char buffer[4];
  EXPECT_EQ(ReadBlock(file, buffer, 3), ErrDriveNotReady);
  Sys = HostCalls;
  EXPECT_EQ(CloseFile(file), 0);

  Sys.CreateFile = FailingCreate;
  EXPECT_EQ(OpenRead(file, tree.Dos("a.txt")), ErrAccessDenied);
}

int Relieved = 0;
HANDLE OutOfHandlesOnce(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                        DWORD flags) {
  if (Relieved == 0) {
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  return HostCalls.CreateFile(path, access, share, disposition, flags);
}

// An open that finds no handle left asks the relief once and tries again.
TEST_F(Win32FilesTest, WantOfHandlesAsksTheReliefOnce) {
  tree.File("a.txt", "abc");
  Sys.CreateFile = OutOfHandlesOnce;
  ByteFile file;
  EXPECT_EQ(OpenRead(file, tree.Dos("a.txt")), ErrTooManyOpenFiles);
  SetHandleRelief([] {
    ++Relieved;
    return true;
  });
  EXPECT_EQ(OpenRead(file, tree.Dos("a.txt")), 0);
  EXPECT_EQ(Relieved, 1);
  EXPECT_EQ(CloseFile(file), 0);
  SetHandleRelief(nullptr);
}

}  // namespace
