// The command line end to end: switches, the help, list files and the order of the walks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;

class CliTest : public TreeTest {
 protected:
  // Runs in the tree's root with stdinText on standard input.
  RunResult Run(const std::vector<std::string>& args, const std::string& stdinText = "") {
    RunOptions options = InRoot();
    options.Stdin = stdinText;
    return RunTwinlyst(args, options);
  }
  // A report item: paths are absolute and lower-case.
  std::string Item(int number, const std::string& rel) const {
    return std::to_string(number) + ") " + tree.Dos(rel, true);
  }
  // Two twins under data/, and the report that names them.
  std::string MakeTwins() {
    tree.File("data/a.txt", "twin");
    tree.File("data/b.txt", "twin");
    return CrLf({"#1", Item(1, "data/a.txt"), Item(2, "data/b.txt")});
  }
  // One file in each named directory below the root, each with its own content.
  void MakeDirs(const std::vector<std::string>& dirs) {
    for (const auto& dir : dirs) tree.File(dir + "/f.txt", dir);
  }
};

// ---------------------------------------------------------------------------------------------
// The help

TEST_F(CliTest, NoArgumentsShowTheShippedHelp) {
  RunResult r = Run({});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out.rfind("Twinlyst version 1.1\r\n", 0), 0u) << r.Out;
  ASSERT_GE(r.Out.size(), 4u);
  EXPECT_EQ(r.Out.substr(r.Out.size() - 4), "\r\n\r\n");
}

// Every switch that cannot be applied shows the same help, before anything is scanned.
TEST_F(CliTest, SwitchesThatCannotBeAppliedShowTheHelp) {
  tree.File("a.txt", "a");
  const std::string help = Run({}).Out;
  const std::vector<std::vector<std::string>> cases = {
      {"-"},
      {"/"},
      {"-h"},
      {"/?"},
      {"-x"},
      {"--o"},
      {"-V"},
      {"-V3"},
      {"-Vx"},
      {"*.*", "-q"},
      {"-l"},
      {"-l-"},
      {"-l10kb"},
      {"/P1.5m"},
      {"-lk5"},
      {"-l2147483648"},
      {"*.*", "-v1", "-p$"},
      {"-p3072m"},
      {"-l4096m", "-p4096m"},
      {"/P8192m"},
      {"-l-2049m"},
  };
  for (const auto& args : cases) {
    RunResult r = Run(args);
    EXPECT_EQ(r.Status, 0) << args.back();
    EXPECT_EQ(r.Out, help) << args.back();
  }
}

// ---------------------------------------------------------------------------------------------
// Switches

TEST_F(CliTest, VerbosityTakesOnlyTheThirdCharacter) {
  tree.File("a.txt", "a");
  EXPECT_EQ(Run({"-V1xyz", "*.*"}).Out, SummaryLine(1));
}

TEST_F(CliTest, OutputNameIsTheRestAfterTheLetterLowerCased) {
  std::string report = MakeTwins();
  RunResult r = Run({"-v1", "-output.txt", "data\\*.*"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, SummaryLine(2));
  EXPECT_EQ(tree.Read("utput.txt"), report);

  r = Run({"-v1", "-oREPORT.TXT", "data\\*.*"});
  EXPECT_EQ(r.Out, SummaryLine(2));
  EXPECT_EQ(tree.Read("report.txt"), report);
  EXPECT_FALSE(fs::exists(tree.Host("REPORT.TXT")));
}

// The last "o" wins, and an empty name is standard output; the report's own stream is flushed
// when it closes, ahead of the console text still held.
TEST_F(CliTest, OutputSwitchAloneMeansStandardOutput) {
  std::string report = MakeTwins();
  RunResult r = Run({"-v1", "-ojunk.txt", "-o", "data\\*.*"});
  EXPECT_EQ(r.Out, report + SummaryLine(2));
  EXPECT_FALSE(fs::exists(tree.Host("junk.txt")));
}

TEST_F(CliTest, SizeSwitchesGivenTwiceTakeTheLast) {
  tree.File("s05", std::string(5, 'a'));
  tree.File("s15", std::string(15, 'b'));
  tree.File("s25", std::string(25, 'c'));
  tree.File("s35", std::string(35, 'd'));
  EXPECT_EQ(Run({"-v1", "-l10", "-l20", "/P30", "*.*"}).Out, SummaryLine(1));
  EXPECT_EQ(Run({"-v1", "-lk", "-P$1fk", "*.*"}).Out, SummaryLine(4));
}

// Switches are applied before the first walk, wherever they stand.
TEST_F(CliTest, MaskBeforeVerbosityIsWalkedWithIt) {
  std::string report = MakeTwins();
  EXPECT_EQ(Run({"data\\*.*", "-V2"}).Out, report);
}

TEST_F(CliTest, MasksOnTheCommandLineAreLowerCasedListLinesAreNot) {
  tree.File("Sub/a.txt", "a");
  tree.File("list.txt", "SUB\\*.*\r\n");
  RunResult r = Run({"SUB\\*.*", "@LIST.TXT"});
  EXPECT_EQ(r.Out, Progress("sub/") + Progress("SUB/") + SummaryLine(2));
}

TEST_F(CliTest, EmptyArgumentIsAnEmptyMask) {
  MakeDirs({"a", "b"});
  EXPECT_EQ(Run({"a\\*.*", "", "b\\*.*"}).Out,
            Progress("a/") + Progress() + Progress("b/") + SummaryLine(2));
}

// A shell expands wildcards into arguments, so a count past 255 is ordinary; the switch at the
// end must still be applied.
TEST_F(CliTest, MoreThan255ArgumentsAreAllHandled) {
  std::vector<std::string> args;
  for (int i = 0; i < 300; ++i) {
    std::string name = "f" + std::to_string(i);
    tree.File(name, name);
    args.push_back(name);
  }
  args.push_back("-v1");
  RunResult r = Run(args);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, SummaryLine(300));
}

// ---------------------------------------------------------------------------------------------
// List files

TEST_F(CliTest, ListLinesEndWithCrLfLfOrCrAndTheLastNeedsNone) {
  MakeDirs({"a", "b", "c", "d"});
  tree.File("list.txt", "a\\*.*\r\nb\\*.*\nc\\*.*\rd\\*.*");
  EXPECT_EQ(Run({"@list.txt"}).Out,
            Progress("a/") + Progress("b/") + Progress("c/") + Progress("d/") + SummaryLine(4));
}

TEST_F(CliTest, ALineEndAtTheEndMakesNoExtraMask) {
  MakeDirs({"a"});
  for (const std::string end : {"\r\n", "\n", "\r"}) {
    tree.File("list.txt", "a\\*.*" + end);
    EXPECT_EQ(Run({"@list.txt"}).Out, Progress("a/") + SummaryLine(1));
  }
}

TEST_F(CliTest, CtrlZEndsTheListInsideALine) {
  MakeDirs({"a", "b", "c"});
  tree.File("list.txt", std::string("a\\*.*\r\nb\\*\x1a.*\r\nc\\*.*\r\n"));
  EXPECT_EQ(Run({"@list.txt"}).Out, Progress("a/") + Progress("b/") + SummaryLine(2));
}

TEST_F(CliTest, EmptyListLineIsAnEmptyMask) {
  MakeDirs({"a", "b"});
  tree.File("list.txt", "a\\*.*\r\n\r\nb\\*.*\r\n");
  EXPECT_EQ(Run({"@list.txt"}).Out, Progress("a/") + Progress() + Progress("b/") + SummaryLine(2));
}

// The first 255 characters expand to a\*.*; the rest, read whole, would name another directory,
// and read as a line of its own it would print a line for the drive's root.
TEST_F(CliTest, LongListLineIsCutAndTheNextLineReadNormally) {
  MakeDirs({"a", "b"});
  std::string line = "a";
  for (int i = 0; i < 125; ++i) line += "\\.";
  line += "\\*.*";
  ASSERT_EQ(line.size(), 255u);
  line += "\\zz" + std::string(42, 'z');
  ASSERT_EQ(line.size(), 300u);
  tree.File("list.txt", line + "\r\nb\\*.*\r\n");
  EXPECT_EQ(Run({"@list.txt"}).Out, Progress("a/") + Progress("b/") + SummaryLine(2));
}

TEST_F(CliTest, ListLinesAreNeverSwitchesNorListFiles) {
  tree.File("-V2", "one");
  tree.File("@other", "two");
  tree.File("list.txt", "-V2\r\n@other\r\n");
  EXPECT_EQ(Run({"@list.txt"}).Out, Progress() + Progress() + SummaryLine(2));
}

// Notepad wrote a UTF-8 byte-order mark at the start of every file until 2019; it is no part of
// the first mask, in a named list and on standard input alike. Further on it is a mask's bytes.
TEST_F(CliTest, AByteOrderMarkAtTheStartOfAListIsSkipped) {
  MakeDirs({"a", "b"});
  const std::string mark = "\xEF\xBB\xBF";
  tree.File("list.txt", mark + "a\\*.*\r\nb\\*.*\r\n");
  EXPECT_EQ(Run({"@list.txt"}).Out, Progress("a/") + Progress("b/") + SummaryLine(2));
  EXPECT_EQ(Run({"@"}, mark + "b\\*.*\r\n").Out, Progress("b/") + SummaryLine(1));
  tree.File("list.txt", "a\\*.*\r\n" + mark + "b\\*.*\r\n");
  EXPECT_EQ(Run({"@list.txt"}).Out,
            Progress("a/") + tree.Dos() + "\\" + mark + "b\\...\r\n" + SummaryLine(1));
}

// Linux reads a UTF-16 list as bytes: its masks name nothing, and the NULs among them are shown
// as "?" in the progress lines, never written as they are.
TEST_F(CliTest, AUtf16ListNamesNothingAndItsNulsNeverReachTheOutput) {
  MakeDirs({"a"});
  tree.File("list.txt", std::string("\xFF\xFE"
                                    "a\0\\\0*\0.\0*\0\r\0\n\0",
                                    16));
  RunResult r = Run({"@list.txt"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, tree.Dos() +
                       "\\\xFF\xFE"
                       "a?\\...\r\n" +
                       Progress() + Progress() + SummaryLine(0));
}

TEST_F(CliTest, AtAloneReadsStandardInput) {
  MakeDirs({"a", "b"});
  EXPECT_EQ(Run({"@"}, "a\\*.*\r\nb\\*.*\r\n").Out,
            Progress("a/") + Progress("b/") + SummaryLine(2));
}

// Masks before the missing file have been walked; the run ends there, with no summary and no
// report, although the walked masks found twins.
TEST_F(CliTest, MissingListFileIsTheIoStop) {
  MakeTwins();
  MakeDirs({"b"});
  RunResult r = Run({"data\\*.*", "@missing.txt", "b\\*.*"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Out.rfind(Progress("data/") + "Runtime error 2 at $", 0), 0u) << r.Out;
  EXPECT_EQ(r.Out.find("Finished"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("#1"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find(Progress("b/")), std::string::npos) << r.Out;
  ASSERT_GE(r.Out.size(), 4u);
  EXPECT_EQ(r.Out.substr(r.Out.size() - 4), "\r\n\r\n");
}

}  // namespace
