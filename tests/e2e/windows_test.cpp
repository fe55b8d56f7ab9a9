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

// Notepad before 2019 saved list files in the ANSI code page: a list file, or standard input from
// a pipe, that is not UTF-8 comes in that code page, so that "été" in code page 1252 walks été
// (it used to find nothing, its progress line holding the raw bytes). Wine takes the code page
// from LC_ALL: ja_JP gives 932, whose double-byte あ stands here across the end of the first run
// the conversion takes, and is not cut there.
TEST_F(WindowsTest, ListFilesThatAreNotUtf8AreReadInTheAnsiCodePage) {
  tree.File("\xC3\xA9t\xC3\xA9/a.txt", "a");
  const std::string ete = "\xE9t\xE9\\*.*\r\n";
  tree.File("cp1252.lst", ete);
  std::string padding, walks;
  for (int i = 0; i < 12; ++i) {
    padding += std::string(111, 'x') + "\r\n";
    walks += Progress();
  }
  tree.File("cp932.lst", padding + "abcdefgh\x82\xA0\\*.*\r\n");
  const struct {
    const char* Title;
    const char* Locale;
    std::string Argument;
    std::string Stdin;
    std::string Out;
  } cases[] = {
      {"code page 1252", "C.UTF-8", "@cp1252.lst", "",
       Progress("\xC3\xA9t\xC3\xA9/") + SummaryLine(1)},
      {"code page 1252 on standard input", "C.UTF-8", "@", ete,
       Progress("\xC3\xA9t\xC3\xA9/") + SummaryLine(1)},
      {"code page 932", "ja_JP.UTF-8", "@cp932.lst", "",
       walks + Progress("abcdefgh\xE3\x81\x82/") + SummaryLine(0)},
  };
  for (const auto& c : cases) {
    RunOptions options = InRoot();
    options.Env = {{"LC_ALL", c.Locale}};
    options.Stdin = c.Stdin;
    RunResult r = RunTwinlyst({c.Argument}, options);
    EXPECT_EQ(r.Status, 0) << c.Title;
    EXPECT_EQ(r.Out, c.Out) << c.Title;
  }
}

// UTF-16 as the bytes of a file, with its mark, of text in ASCII and the two-byte UTF-8 of é.
std::string Utf16List(const std::string& utf8, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned unit = static_cast<unsigned char>(utf8[i]);
    if (unit >= 0xC0) unit = (unit & 0x1F) << 6 | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
    char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

// A share, \\srv\<share>, that wine maps to the tree through its prefix's dosdevices folder,
// and runs started in a current directory that Windows sets itself (tests/e2e/win32/start_in).
class WindowsEdges : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    if (IsSkipped()) return;
    const char* prefix = std::getenv("WINEPREFIX");
    ASSERT_NE(prefix, nullptr);
    server_ = fs::path(prefix) / "dosdevices" / "unc" / "srv";
    share_ = "tw" + std::to_string(getpid());
    fs::create_directories(server_);
    fs::create_directory_symlink(tree.Root(), server_ / share_);
  }
  void TearDown() override {
    if (!share_.empty()) fs::remove(server_ / share_);
  }
  // A path below the share, in Windows' own form.
  std::string Share(const std::string& rel = "") const { return "\\\\srv\\" + share_ + "\\" + rel; }
  // The tree's root written as a UNC name (\\tmp\twinlyst-...\rel): no share wine maps, but the
  // tree itself if the name were put on the current drive, as a leading backslash is.
  std::string UncOfTree(const std::string& rel) const {
    return "\\" + WindowsPath(tree.Root()).substr(2) + "\\" + rel;
  }
  // A host path as Windows names it through wine's Z:.
  static std::string WindowsPath(const std::string& host) {
    std::string path = "Z:" + host;
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return path;
  }
  // Runs twinlyst with its current directory set by Windows to dir (empty: the tree's root). The
  // harness takes LANG away, and wine would then take Linux names for another code page than
  // UTF-8.
  RunResult RunIn(const std::string& dir, const std::vector<std::string>& args) {
    RunOptions options = InRoot();
    options.Env = {{"LC_ALL", "C.UTF-8"}};
    if (dir.empty()) return RunTwinlyst(args, options);
    options.Executable = (fs::path(TwinlystPath()).parent_path() / "start_in.exe").string();
    std::vector<std::string> all{dir, WindowsPath(TwinlystPath())};
    all.insert(all.end(), args.begin(), args.end());
    return RunTwinlyst(all, options);
  }

  fs::path server_;
  std::string share_;
};

// The view's places are its drives. A current directory on a share (PowerShell's Set-Location
// \\nas\photos) is refused at once, before anything is searched, whatever the arguments; a UNC
// name reaches nothing: a mask stops the walk where it comes, a report file stops the run where
// it is opened. List files come as Windows tools write them, and the report replaces a hidden or
// system file (which Windows itself refuses unless the attributes are passed; wine allows it, so
// these rows pass either way: they show the rule).
TEST_F(WindowsEdges, SharesUncNamesListFilesAndHiddenReports) {
  tree.File("pics/a.txt", "twin");
  tree.File("pics/b.txt", "twin");
  tree.File("\xC3\xA9t\xC3\xA9/c.txt", "twin");
  tree.File("mark.lst", "\xEF\xBB\xBFpics\\*.*\r\n");
  const std::string lines = "\xC3\xA9t\xC3\xA9\\*.*\r\npics\\*.*\r\n";
  tree.File("le.lst", Utf16List(lines, false));
  tree.File("be.lst", Utf16List(lines, true));
  tree.File("unc.lst", "//srv/" + share_ + "/pics/*.*\r\n");
  tree.File("hidden.txt", "old");
  tree.File("system.txt", "old");
  ASSERT_TRUE(Wine("attrib +h hidden.txt"));
  ASSERT_TRUE(Wine("attrib +s system.txt"));
  const std::string two = Group(1, {"pics/a.txt", "pics/b.txt"});
  const std::string three = Group(1, {"\xC3\xA9t\xC3\xA9/c.txt", "pics/a.txt", "pics/b.txt"});
  const std::string pics = tree.Dos("pics") + "\\*.*";
  const struct {
    const char* Title;
    std::string Dir;  // the current directory; empty: the tree's root
    std::vector<std::string> Args;
    int Status;
    std::string Out;     // all of standard output, or what comes before the stop's report
    std::string Report;  // the file that must hold the report, if any
  } cases[] = {
      {"share: relative mask", Share(), {"pics\\*.*"}, 3, "", ""},
      {"share: absolute mask", Share("pics"), {pics}, 3, "", ""},
      {"share: list and report file", Share(), {"-or.txt", "@mark.lst"}, 3, "", ""},
      {"share: help", Share(), {}, 3, "", ""},
      {"UNC mask",
       "",
       {"pics\\*.*", Share("pics\\*.*")},
       3,
       Progress("pics/") + Share("pics\\...\r\n"),
       ""},
      {"UNC mask with slashes, from a list", "", {"-v1", "@unc.lst"}, 3, "", ""},
      {"UNC report file", "", {"-v1", "-o" + Share("r.txt"), pics}, 3, SummaryLine(2), ""},
      {"UNC report file on no share",
       "",
       {"-v1", "-o" + UncOfTree("r.txt"), pics},
       3,
       SummaryLine(2),
       ""},
      {"UNC list file", "", {"-v1", "@" + Share("mark.lst")}, 3, "", ""},
      {"UNC list file on no share", "", {"-v1", "@" + UncOfTree("mark.lst")}, 3, "", ""},
      {"list with a UTF-8 mark", "", {"-v1", "@mark.lst"}, 0, two + SummaryLine(2), ""},
      {"UTF-16 list", "", {"-v1", "@le.lst"}, 0, three + SummaryLine(3), ""},
      {"UTF-16 list, big-endian", "", {"-v1", "@be.lst"}, 0, three + SummaryLine(3), ""},
      {"report over a hidden file",
       "",
       {"-v1", "-ohidden.txt", pics},
       0,
       SummaryLine(2),
       "hidden.txt"},
      {"report over a system file",
       "",
       {"-v1", "-osystem.txt", pics},
       0,
       SummaryLine(2),
       "system.txt"},
  };
  for (const auto& c : cases) {
    RunResult r = RunIn(c.Dir, c.Args);
    EXPECT_EQ(r.Status, c.Status) << c.Title << ": " << r.Out;
    if (c.Status == 0) {
      EXPECT_EQ(r.Out, c.Out) << c.Title;
    } else {
      std::string stop = "Runtime error " + std::to_string(c.Status) + " at $";
      EXPECT_EQ(r.Out.rfind(c.Out + stop, 0), 0u) << c.Title << ": " << r.Out;
    }
    if (!c.Report.empty()) {
      EXPECT_EQ(tree.Read(c.Report), two) << c.Title;
    }
  }
  EXPECT_FALSE(fs::exists(tree.Host("r.txt")));
}

}  // namespace
