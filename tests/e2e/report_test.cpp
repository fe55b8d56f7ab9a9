#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;

// A whole-tree mask in the lower case the program gives every argument.
std::string TreeMask(const TempTree& tree, const std::string& rel = "") {
  return tree.Dos(rel, true) + "\\*.*";
}

// The report's item line for a file of the tree, as the walk stores its path.
std::string Item(int number, const TempTree& tree, const std::string& rel) {
  return std::to_string(number) + ") " + tree.Dos(rel, true);
}

TEST(ReportOrder, GroupsByFirstFileAndPathsInScanOrder) {
  TempTree tree;
  tree.File("a/solo.txt", "nobody else");
  tree.File("a/x.txt", "one");
  tree.File("a/y.txt", "two");
  tree.File("b/x.txt", "one");
  tree.File("b/z.txt", "three");
  tree.File("c/x.txt", "one");
  tree.File("c/y.txt", "two");
  RunResult r = RunTwinlyst({"-v2", TreeMask(tree)});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, CrLf({"#1", Item(1, tree, "a/x.txt"), Item(2, tree, "b/x.txt"),
                         Item(3, tree, "c/x.txt"), "#2", Item(1, tree, "a/y.txt"),
                         Item(2, tree, "c/y.txt")}));
}

// The same file reached by two masks is one path: alone it makes no group and takes no number.
TEST(ReportOrder, FileReachedTwiceCountsOnceInItsGroup) {
  TempTree tree;
  tree.File("p/dup.txt", "same");
  tree.File("p/other.txt", "x");
  tree.File("q/copy.txt", "x");
  std::vector<std::string> args{"-v1", tree.Dos("p/dup.txt", true), TreeMask(tree)};
  RunResult alone = RunTwinlyst(args);
  EXPECT_EQ(alone.Status, 0);
  EXPECT_EQ(alone.Out, CrLf({"#1", Item(1, tree, "p/other.txt"), Item(2, tree, "q/copy.txt")}) +
                           SummaryLine(4));

  tree.File("r/same.txt", "same");
  RunResult paired = RunTwinlyst(args);
  EXPECT_EQ(paired.Status, 0);
  EXPECT_EQ(paired.Out, CrLf({"#1", Item(1, tree, "p/dup.txt"), Item(2, tree, "r/same.txt"), "#2",
                              Item(1, tree, "p/other.txt"), Item(2, tree, "q/copy.txt")}) +
                            SummaryLine(5));
}

TEST(ReportContent, EmptyFilesFormOneGroup) {
  TempTree tree;
  tree.File("e1", "");
  tree.File("full", "content");
  tree.File("sub/e2", "");
  tree.File("z", "");
  RunResult r = RunTwinlyst({"-v2", TreeMask(tree)});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, CrLf({"#1", Item(1, tree, "e1"), Item(2, tree, "sub/e2"), Item(3, tree, "z")}));
}

// A file that cannot be opened is counted but joins no group, though its content, empty, is the
// group's: one whose path, cut to 255 characters, names nothing, and one its user may not read (as
// root the run drops to nobody).
TEST(ReportContent, UnopenableFilesAreCountedButJoinNoGroup) {
  for (bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "a file of mode 0" : "a path past 255 characters");
    TempTree tree;
    tree.File("e1", "");
    tree.File("z", "");
    RunOptions options;
    TempTree bin;
    if (locked) {
      tree.File("locked", "");
      fs::permissions(tree.Host("locked"), fs::perms::none);
      std::string why = AsNobodyWhenRoot(options, bin, TwinlystPath(), tree);
      if (!why.empty()) GTEST_SKIP() << "the case of a file of mode 0: " << why;
    } else {
      std::string deep;
      while (tree.Dos(deep).size() < 230) deep += std::string(20, 'd') + "/";
      tree.File(deep + std::string(40, 'f'), "");
    }
    RunResult r = RunTwinlyst({"-v1", TreeMask(tree)}, options);
    if (r.Status == 125) GTEST_SKIP() << "nobody cannot reach the temporary directory";
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, CrLf({"#1", Item(1, tree, "e1"), Item(2, tree, "z")}) + SummaryLine(3));
  }
}

// The report file of -o, in the tree's root; the masks are relative to it.
class ReportFile : public TreeTest {
 protected:
  // An older report, dated well in the past so that any rewrite shows.
  void OldReport() {
    tree.File("report.txt", "#1\r\n1) old\r\n2) report\r\n");
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, tree.Host("report.txt").c_str(), times, 0), 0);
  }
  std::int64_t ReportTime() {
    struct stat s {};
    EXPECT_EQ(stat(tree.Host("report.txt").c_str(), &s), 0);
    return static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec;
  }
};

TEST_F(ReportFile, ReportInFileSummaryOnStandardOutput) {
  tree.File("data/a.txt", "twin");
  tree.File("data/b.txt", "twin");
  RunResult r = Run({"-v1", "-oreport.txt", "data\\*.*"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, SummaryLine(2));
  EXPECT_EQ(tree.Read("report.txt"),
            CrLf({"#1", Item(1, tree, "data/a.txt"), Item(2, tree, "data/b.txt")}));
}

TEST_F(ReportFile, FewerThanTwoFilesLeaveAnOldReportUntouched) {
  OldReport();
  std::int64_t before = ReportTime();
  tree.File("data/a.txt", "only");
  RunResult r = Run({"-v1", "-oreport.txt", "data\\*.*"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, SummaryLine(1));
  EXPECT_EQ(tree.Read("report.txt"), "#1\r\n1) old\r\n2) report\r\n");
  EXPECT_EQ(ReportTime(), before);
}

TEST_F(ReportFile, TwoFilesWithoutTwinsEmptyAnOldReport) {
  OldReport();
  tree.File("data/a.txt", "one");
  tree.File("data/b.txt", "two");
  RunResult r = Run({"-v1", "-oreport.txt", "data\\*.*"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, SummaryLine(2));
  EXPECT_TRUE(fs::exists(tree.Host("report.txt")));
  EXPECT_EQ(tree.Read("report.txt"), "");
}

// Standard output goes to a file here: the console stream writes only whole buffers of 256
// bytes before the end, while the report's own stream is flushed when the report closes it.
TEST_F(ReportFile, RedirectedReportLandsAheadOfHeldConsoleText) {
  tree.File("data/a.txt", "twin");
  tree.File("data/b.txt", "twin");
  std::string console = tree.Dos("data/") + "...\r\n";
  for (int d = 10; console.size() + SummaryLine(2).size() <= 256 ||
                   (console.size() + SummaryLine(2).size()) % 256 == 0;
       ++d) {
    std::string dir = "data/dir" + std::to_string(d);
    tree.Dir(dir);
    console += tree.Dos(dir) + "\\...\r\n";
  }
  console += SummaryLine(2);
  std::size_t flushed = console.size() / 256 * 256;
  RunResult r = Run({"data\\*.*"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, console.substr(0, flushed) +
                       CrLf({"#1", Item(1, tree, "data/a.txt"), Item(2, tree, "data/b.txt")}) +
                       console.substr(flushed));
}

}  // namespace
