// The Windows half's identity of open files and its one open of a name outside the view, under
// wine in the cross build.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/host_names.h"
#include "tests/support/byte_files.h"
#include "tests/support/temp_tree.h"

namespace {

// The identity of the file a view name opens.
FileIdentity IdentityOf(const std::string& dosName) {
  ByteFile file;
  FileIdentity identity;
  EXPECT_EQ(OpenRead(file, dosName), 0) << dosName;
  EXPECT_EQ(FileIdentityOf(file, identity), 0) << dosName;
  EXPECT_EQ(CloseFile(file), 0);
  return identity;
}

// A hard link is the file it links to, whatever its name; a copy of the bytes is a file of its own.
TEST(Win32Identity, HardLinksAreOneFileCopiesAreTwo) {
  TempTree tree;
  tree.File("a.txt", "same");
  tree.File("copy.txt", "same");
  if (!CreateHardLinkW(LongHostPath(tree.Dos("link.txt")).c_str(),
                       LongHostPath(tree.Dos("a.txt")).c_str(), nullptr)) {
    GTEST_SKIP() << "this host makes no hard links";
  }
  EXPECT_EQ(IdentityOf(tree.Dos("a.txt")), IdentityOf(tree.Dos("LINK.TXT")));
  EXPECT_NE(IdentityOf(tree.Dos("a.txt")), IdentityOf(tree.Dos("copy.txt")));
}

// The bytes of a host path opened outside the view, or the open's error code.
std::string ReadOutsideView(const std::string& hostPath) {
  ByteFile file;
  int code = OpenReadOutsideView(file, hostPath);
  if (code != 0) return "error " + std::to_string(code);
  std::string bytes = ReadAndClose(file, code);
  EXPECT_EQ(code, 0);
  return bytes;
}

// A host path is taken as Windows takes it, forward slashes and all; a directory is no file.
TEST(Win32OutsideView, OpensTheHostPathAsGiven) {
  TempTree tree;
  tree.File("reports/report.txt", "#1\r\n");
  EXPECT_EQ(ReadOutsideView(tree.Host("reports/report.txt")), "#1\r\n");
  EXPECT_EQ(ReadOutsideView(tree.Host("reports")), "error 5");
  EXPECT_EQ(ReadOutsideView(tree.Host("reports/missing.txt")), "error 2");
}

}  // namespace
