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

// Delivers one byte per read, so that marks, units and pairs fall across refills.
BOOL OneByteRead(HANDLE file, void* buffer, DWORD n, DWORD* done) {
  return HostCalls.ReadFile(file, buffer, n > 0 ? 1 : 0, done);
}

// The lines of a text file, each followed by "|".
std::string LinesOf(const std::string& dosName) {
  TextInput text;
  if (OpenTextInput(text, dosName) != 0) return "open failed";
  std::string lines;
  bool atEnd = false;
  while (EndOfText(text, atEnd) == 0 && !atEnd) {
    ShortString line;
    if (ReadLine(text, line) != 0) return "read failed";
    lines += std::string(line.View()) + "|";
  }
  CloseFile(text);
  return lines;
}

// UTF-16 as the bytes of a file, little- or big-endian, with its mark.
std::string Utf16File(const std::wstring& text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (wchar_t unit : text) {
    char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

struct TextCase {
  const char* Title;
  std::string Content;
  std::string Lines;
};

// Reads each case's content as a list file, with the host's reads and with one byte a read.
template <std::size_t N>
void ExpectLines(TempTree& tree, const TextCase (&cases)[N]) {
  for (auto reader : {HostCalls.ReadFile, OneByteRead}) {
    Sys.ReadFile = reader;
    for (const auto& c : cases) {
      tree.File("list.txt", c.Content);
      EXPECT_EQ(LinesOf(tree.Dos("list.txt")), c.Lines)
          << c.Title << (reader == OneByteRead ? ", one byte a read" : "");
    }
  }
}

// Notepad's UTF-8 mark is skipped; PowerShell's UTF-16 comes as the view's UTF-8, a pair cut by a
// read and an odd last byte included.
TEST_F(Win32FilesTest, TextInputTakesByteOrderMarks) {
  const std::wstring names =
      L"pics\\*.*\r\n\u00e9t\u00e9\\*.*\n\U0001F600\x1a"
      L"after";
  const std::string utf8 = "pics\\*.*|\xC3\xA9t\xC3\xA9\\*.*|\xF0\x9F\x98\x80|";
  const TextCase cases[] = {
      {"UTF-8 mark", "\xEF\xBB\xBFone\r\ntwo", "one|two|"},
      {"UTF-16 little-endian", Utf16File(names, false), utf8},
      {"UTF-16 big-endian", Utf16File(names, true), utf8},
      {"odd last byte", Utf16File(L"ab", false) + "c", "ab\xEF\xBF\xBD|"},
      {"lone surrogate", Utf16File(L"a\xD800", false), "a\xEF\xBF\xBD|"},
      {"only the mark", "\xFF\xFE", ""},
  };
  ExpectLines(tree, cases);
}

// Notepad before 2019 saved in the ANSI code page: a text without a mark that is not UTF-8 as a
// whole comes as the view's UTF-8 from that code page, a line that looks like UTF-8 included;
// what follows a 26 has no say. The expected bytes are those of code page 1252, wine's own.
TEST_F(Win32FilesTest, TextInputReadsTextThatIsNotUtf8InTheAnsiCodePage) {
  if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 1252";
  const std::string padding = std::string(300, 'p') + "\r\n";
  std::string late;
  for (int i = 0; i < 20; ++i) late += padding;
  const std::string cut = std::string(255, 'p') + "|";
  std::string lateLines;
  for (int i = 0; i < 20; ++i) lateLines += cut;
  const TextCase cases[] = {
      {"ANSI", "\xC4rzte\\*.*\r\n\xE9t\xE9", "\xC3\x84rzte\\*.*|\xC3\xA9t\xC3\xA9|"},
      {"UTF-8 without a mark", "\xC3\x84rzte\r\n\xC3\xA9t\xC3\xA9",
       "\xC3\x84rzte|\xC3\xA9t\xC3\xA9|"},
      {"UTF-8 before an ANSI line", "\xC3\xA9\r\n\xE9", "\xC3\x83\xC2\xA9|\xC3\xA9|"},
      {"ANSI past the first reads", late + "\xE9\x80", lateLines + "\xC3\xA9\xE2\x82\xAC|"},
      {"ANSI after a 26", "\xC3\xA9\r\n\x1a\xE9", "\xC3\xA9|"},
      {"ANSI before a 26", "\xE9\x1a\xC3\xA9", "\xC3\xA9|"},
      {"overlong UTF-8", "/\xC0\xAF", "/\xC3\x80\xC2\xAF|"},
      {"a UTF-8 mark, then bytes that are not UTF-8", "\xEF\xBB\xBF\xE9", "\xE9|"},
      {"ASCII", "a\\*.*\r\nb", "a\\*.*|b|"},
      {"empty", "", ""},
  };
  ExpectLines(tree, cases);
}

// Windows refuses CREATE_ALWAYS over a hidden or system file unless the call names those
// attributes too (its documentation says so; wine allows it): this open stands for that rule.
HANDLE CreateAsWindowsDoes(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                           DWORD flags) {
  DWORD now = GetFileAttributesW(path);
  DWORD guarded = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  if (disposition == CREATE_ALWAYS && now != INVALID_FILE_ATTRIBUTES &&
      (now & guarded & ~flags) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return HostCalls.CreateFile(path, access, share, disposition, flags);
}

// The report's file is replaced over a hidden or system file, as on Linux, and keeps those bits.
TEST_F(Win32FilesTest, OutputReplacesHiddenAndSystemFiles) {
  Sys.CreateFile = CreateAsWindowsDoes;
  const std::string name = tree.Dos("out.txt");
  const std::wstring wide(name.begin(), name.end());
  const DWORD hidden = FILE_ATTRIBUTE_HIDDEN, system = FILE_ATTRIBUTE_SYSTEM;
  for (DWORD bits : {hidden, system, hidden | system}) {
    tree.File("out.txt", "old");
    ASSERT_TRUE(SetFileAttributesW(wide.c_str(), bits));
    TextOutput out;
    ASSERT_EQ(OpenOutput(out, name), 0) << bits;
    EXPECT_EQ(WriteText(out, "new"), 0);
    EXPECT_EQ(CloseFile(out), 0);
    EXPECT_EQ(tree.Read("out.txt"), "new") << bits;
    EXPECT_EQ(GetFileAttributesW(wide.c_str()) & bits, bits);
    ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL));
  }
  // A new file is made as before.
  TextOutput out;
  ASSERT_EQ(OpenOutput(out, tree.Dos("new.txt")), 0);
  EXPECT_EQ(CloseFile(out), 0);
  EXPECT_EQ(tree.Read("new.txt"), "");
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
  SetHandleRelief(ReliefFilesInFlight, [] {
    ++Relieved;
    return true;
  });
  EXPECT_EQ(OpenRead(file, tree.Dos("a.txt")), 0);
  EXPECT_EQ(Relieved, 1);
  EXPECT_EQ(CloseFile(file), 0);
  SetHandleRelief(ReliefFilesInFlight, nullptr);
}

}  // namespace
