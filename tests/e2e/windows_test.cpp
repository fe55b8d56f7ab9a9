// What only the Windows executable meets, run under wine by ./check windows (TWINLYST_TEST_RUNNER
// set); the Linux build passes over these cases.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/harness.h"

namespace fs = std::filesystem;

namespace {

class WindowsTest : public TreeTest {
 protected:
  void SetUp() override {
    if (RunnerPath().empty()) GTEST_SKIP() << "for the Windows executable under wine";
  }
  // Runs one of wine's own programs (such as attrib) in the tree's root; true when it succeeds.
  bool Wine(const std::string& command) {
    std::string line =
        "cd '" + tree.Root() + "' && '" + RunnerPath() + "' " + command + " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
  }
  std::string Group(int number, const std::vector<std::string>& rels) {
    std::vector<std::string> lines{"#" + std::to_string(number)};
    for (std::size_t i = 0; i < rels.size(); ++i) {
      lines.push_back(std::to_string(i + 1) + ") " + Path(rels[i]));
    }
    return CrLf(lines);
  }
};

// The walk asks for system entries but not hidden ones: what attrib hides is never walked, a
// system file is digested like any other.
TEST_F(WindowsTest, HiddenEntriesSetWithAttribAreNeverWalkedSystemOnesAre) {
  for (const char* name : {"a.txt", "hidden.txt", "system.txt", "dir/b.txt", "secret/c.txt"}) {
    tree.File(name, "same");
  }
  ASSERT_TRUE(Wine("attrib +h hidden.txt"));
  ASSERT_TRUE(Wine("attrib +s system.txt"));
  ASSERT_TRUE(Wine("attrib +h secret"));
  RunResult r = Run({"-v1", "*.*"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, Group(1, {"a.txt", "dir/b.txt", "system.txt"}) + SummaryLine(3));
}

// Wine shows every drive of its prefix's dosdevices folder; a second letter on the tree is a
// drive of the view like C:, with its own root and no current directory of its own. A mask from
// the command line is lower-cased, drive letter aside.
TEST_F(WindowsTest, ASecondDriveLetterIsADriveOfTheView) {
  tree.File("a.txt", "same");
  tree.File("sub/b.txt", "same");
  const char* prefix = std::getenv("WINEPREFIX");
  ASSERT_NE(prefix, nullptr);
  const fs::path drive = fs::path(prefix) / "dosdevices" / "y:";
  fs::remove(drive);
  fs::create_directory_symlink(tree.Root(), drive);
  RunResult r = Run({"y:*.*", "Y:\\SUB\\*.*"});
  fs::remove(drive);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, CrLf({"#1", "1) y:\\a.txt", "2) y:\\sub\\b.txt"}) + "Y:\\...\r\n" +
                       "Y:\\sub\\...\r\n" + "Y:\\sub\\...\r\n" + SummaryLine(3));
}

// The report's paths are the view's: the Linux executable's with C: for the root, the Windows
// one's with wine's Z:. Everything else is the same bytes, CR LF included, whatever order the
// file system keeps ("_" sorts after the letters on NTFS, not in the view).
TEST_F(WindowsTest, BothExecutablesGiveTheSameReportSaveTheDrive) {
  for (const char* name : {"b.txt", "_a.txt", "A.TXT", "sub/Z.bin", "sub/_y.bin", "sub/deep/9",
                           "sub/deep/10", "x/empty", "x/other"}) {
    tree.File(name, std::string(name).find('_') != std::string::npos ? "underscore" : "same");
  }
  tree.File("x/empty", "");
  tree.File("x/other", "");
  RunOptions linux = InRoot();
  linux.Native = true;
  for (const std::vector<std::string>& masks :
       {std::vector<std::string>{"*.*"}, {"-v1", "sub\\*.*", "*.txt"}, {"-v2", "-l1", "*.*"}}) {
    std::string expected = RunTwinlyst(masks, linux).Out;
    for (std::size_t at = 0; (at = expected.find(":\\", at)) != std::string::npos; at += 2) {
      expected[at - 1] = expected[at - 1] == 'c' ? 'z' : 'Z';
    }
    RunResult r = Run(masks);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, expected) << masks.back();
  }
}

}  // namespace
