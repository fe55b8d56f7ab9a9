// The walk end to end: which files a mask reaches, in which order, and the lines it prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/harness.h"

namespace {

using WalkTest = TreeTest;

TEST_F(WalkTest, StarDotStarWalksTheWholeTreeDepthFirst) {
  tree.File("a.txt", "same");
  tree.File("b/c.txt", "same");
  tree.File("b/d/e.txt", "other");
  tree.File("f.txt", "other");
  tree.File("g.txt", "unique");
  RunResult r = Run({"*.*"});
  EXPECT_EQ(r.Status, 0);
  // The report has a stream of its own, flushed at its close; the console stream holds the
  // progress and summary lines until the program ends.
  std::string report = CrLf({"#1", "1) " + Path("a.txt"), "2) " + Path("b/c.txt"), "#2",
                             "1) " + Path("b/d/e.txt"), "2) " + Path("f.txt")});
  // This order holds only while the console text stays under 256 bytes; a longer one would send
  // its first full buffer out ahead of the report.
  EXPECT_EQ(r.Out, report + Progress() + Progress("b/") + Progress("b/d/") + SummaryLine(5));
}

// The mask applies to folders too: dir.txt matches and is entered, but sub and dir.txt/inner do
// not, so only x.txt and z.txt count.
TEST_F(WalkTest, PatternEntersOnlyMatchingSubdirectories) {
  tree.File("x.txt", "1");
  tree.File("sub/y.txt", "2");
  tree.File("dir.txt/z.txt", "3");
  tree.File("dir.txt/inner/w.txt", "4");
  RunResult r = Run({"*.txt"});
  EXPECT_EQ(r.Out, Progress() + Progress("dir.txt/") + SummaryLine(2));
}

// The bare name serves as the pattern at each level: both photos folders are entered, and only the
// innermost file of that name counts.
TEST_F(WalkTest, DirectoryWithoutPatternFindsOnlyEntriesOfItsName) {
  tree.File("photos/a.jpg", "a");
  tree.File("photos/photos/b.jpg", "b");
  tree.File("photos/photos/photos", "c");
  RunResult r = Run({"photos"});
  EXPECT_EQ(r.Out, Progress() + Progress("photos/") + Progress("photos/photos/") + SummaryLine(1));
}

TEST_F(WalkTest, MasksThatFindNothingStillPrintTheirProgressLine) {
  tree.File("sub/a.txt", "a");
  RunResult r = Run({"missing\\*.*", "", "sub\\"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, Progress("missing/") + Progress() + Progress("sub/") + SummaryLine(0));
}

TEST_F(WalkTest, HiddenEntriesAreNeverWalkedUnlessTheMaskNamesThem) {
  tree.File("visible.txt", "v");
  tree.File(".hidden", "h");
  tree.File(".hdir/inside.txt", "i");
  EXPECT_EQ(Run({"-v1", "*.*"}).Out, SummaryLine(1));
  // Naming .hdir in the mask opens it, and inside.txt is the one file counted.
  EXPECT_EQ(Run({"-v1", ".hdir\\*.*"}).Out, SummaryLine(1));
}

TEST_F(WalkTest, AFileReachedTwiceIsCountedTwiceAndReportedOnce) {
  tree.File("a.txt", "same");
  tree.File("b.txt", "other");
  // The name gives one and the pattern two, hence 3; a.txt paired with itself would print a group
  // before the summary.
  EXPECT_EQ(Run({"-v1", "a.txt", "*.*"}).Out, SummaryLine(3));
}

TEST_F(WalkTest, SizeLimitsSelectTheFiles) {
  tree.File("empty");
  tree.File("three", "abc");
  tree.File("ten", "0123456789");
  EXPECT_EQ(Run({"-v1", "*.*"}).Out, SummaryLine(3));
  EXPECT_EQ(Run({"-v1", "-l1", "*.*"}).Out, SummaryLine(2));
  // Both limits are inclusive: 3 to 3 still selects the file of three bytes.
  EXPECT_EQ(Run({"-v1", "-l3", "-p3", "*.*"}).Out, SummaryLine(1));
  EXPECT_EQ(Run({"-v1", "-l5", "-p3", "*.*"}).Out, SummaryLine(0));
  // An upper limit of 0 means no limit, or the file of ten bytes would drop out.
  EXPECT_EQ(Run({"-v1", "-l4", "-p0", "*.*"}).Out, SummaryLine(1));
}

TEST_F(WalkTest, FilesOfSeveralGigabytesPassTheDefaultLimits) {
  // 3 GiB has a negative low 32 bits; the whole size is what counts.
  tree.File("big.img");
  std::filesystem::resize_file(tree.Host("big.img"), 3ULL << 30);
  tree.File("small", "x");
  EXPECT_EQ(Run({"-v1", "*.*"}).Out, SummaryLine(2));
  // 3 GiB is 3221225472 bytes, above this limit, so only small is left.
  EXPECT_EQ(Run({"-v1", "-p2147483647", "*.*"}).Out, SummaryLine(1));
}

// Arguments are lowered, but these folder names come from the walk itself.
TEST_F(WalkTest, SubdirectoryNamesKeepTheirCaseInProgressLines) {
  tree.File("Upper/Deeper/file.txt", "x");
  RunResult r = Run({"*.*"});
  EXPECT_EQ(r.Out, Progress() + Progress("Upper/") + Progress("Upper/Deeper/") + SummaryLine(1));
}

}  // namespace
