// The hints a person at a terminal is given on standard error. Every case runs twice, standard
// error redirected and on a pseudo-terminal: standard output and the status must be the same, and
// only the terminal may get anything on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace fs = std::filesystem;

namespace {

std::string Hint(const std::string& text) {
  return "twinlyst: " + text + "\r\n";
}

class Hints : public TreeTest {
 protected:
  // The terminal's bytes of a run, after the redirected run is checked against it.
  std::string TerminalHints(const std::vector<std::string>& args, RunOptions options) {
    RunResult redirected = RunTwinlyst(args, options);
    options.StderrOnTerminal = true;
    RunResult terminal = RunTwinlyst(args, options);
    EXPECT_EQ(terminal.Out, redirected.Out);
    EXPECT_EQ(terminal.Status, redirected.Status);
    EXPECT_EQ(redirected.Err, "");
    return terminal.Err;
  }
  std::string TerminalHints(const std::vector<std::string>& args) {
    return TerminalHints(args, InRoot());
  }

  // The hints of one, two and all CPUs, which must be the same.
  std::string HintsOnEveryCount(const std::vector<std::string>& args, RunOptions options) {
    RunOptions one = options;
    one.OneCpu = true;
    RunOptions two = options;
    two.TwoCpus = true;
    std::string all = TerminalHints(args, options);
    EXPECT_EQ(TerminalHints(args, one), all);
    EXPECT_EQ(TerminalHints(args, two), all);
    return all;
  }
};

struct Case {
  std::vector<std::string> Args;
  std::string Hints;
};

TEST_F(Hints, APathFromTheRootReadAsASwitchIsShownWithItsDrive) {
  tree.File("pics/a.jpg", "a");
  const std::string mask = tree.Host("Pics") + "/*.*";
  const std::string help = Run({"-x"}).Out;
  const std::vector<Case> cases = {
      {{"-v1", mask},
       Hint(mask +
            " is read as a switch, for it starts with /; a path from the root is written 'c:" +
            mask + "'")},
      // Switches as DOS writes them, which show the help as asked.
      {{"/?"}, ""},
      {{"/v3"}, ""},
      {{"-x"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args.back());
    EXPECT_EQ(TerminalHints(c.Args), c.Hints);
    EXPECT_EQ(Run(c.Args).Out, help);
  }
}

TEST_F(Hints, AMaskThatFindsNoFileSaysWhy) {
  tree.File("pics/a.jpg", "a");
  tree.File("list", "Missing/*.*\r\n");
  const std::vector<Case> cases = {
      {{"Missing/*.*"},
       Hint("Missing/*.* finds no file: the folder " + tree.Dos("missing") + "\\ does not exist")},
      // A list file's lines are not lower-cased.
      {{"@list"},
       Hint("Missing/*.* finds no file: the folder " + tree.Dos("Missing") + "\\ does not exist")},
      {{"pics/nosuch.jpg"},
       Hint("pics/nosuch.jpg finds no file: no name in " + tree.Dos("pics") +
            "\\ matches nosuch.jpg")},
      {{"pics/"},
       Hint("pics/ finds no file: it ends without a name pattern; for the whole folder write "
            "'pics/*.*'")},
      {{"pics"},
       Hint("pics finds no file: it names a folder; for the whole folder write 'pics/*.*'")},
      {{"pics/*.*"}, ""},
      // Files met and left out by the size limits were asked for.
      {{"-l1m", "pics/*.*"}, ""},
      {{""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args.back());
    EXPECT_EQ(TerminalHints(c.Args), c.Hints);
  }
}

// The files a user may not read, and a report folder they may not write: named in walk order,
// the first few of the files, then their count, then the report before the stop's lines.
TEST_F(Hints, WhatTheUserMayNotReadOrWriteIsNamedInWalkOrder) {
  RunOptions options = InRoot();
  TempTree bin;
  std::string why = AsNobodyWhenRoot(options, bin, TwinlystPath(), tree);
  if (!why.empty()) GTEST_SKIP() << why;
  // Enough files before the locked ones that the walk goes on while they are in flight.
  for (int i = 0; i < 400; ++i) tree.File("pics/f" + std::to_string(1000 + i), std::to_string(i));
  std::string lines;
  for (int i = 1; i <= 7; ++i) {
    std::string name = "pics/z" + std::to_string(i);
    tree.File(name, "locked");
    fs::permissions(tree.Host(name), fs::perms::none);
    if (i <= 5) {
      lines += Hint("cannot read " + Path(name) + " (access denied): counted, but in no group");
    }
  }
  tree.Dir("locked");
  fs::permissions(tree.Host("locked"), fs::perms::owner_read | fs::perms::owner_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
  std::string hints =
      HintsOnEveryCount({"-v2", "-olocked/r.txt", "pics/*.*", "missing/*.*"}, options);
  if (hints.empty() && RunTwinlyst({"pics/*.*"}, options).Status == 125) {
    GTEST_SKIP() << "nobody cannot reach the temporary directory";
  }
  EXPECT_EQ(hints, lines +
                       Hint("missing/*.* finds no file: the folder " + tree.Dos("missing") +
                            "\\ does not exist") +
                       Hint("7 files could not be read; the first 5 are named above") +
                       Hint("cannot write the report locked/r.txt (access denied)"));
}

TEST_F(Hints, ACaseTwinIsNamedAsNeverRead) {
  tree.File("Rose.jpg", "upper");
  tree.File("rose.jpg", "lower");
  tree.File("deep/pics/Sub/a.txt", "a");
  tree.File("deep/pics/sub/b.txt", "b");
  tree.File("deep/pics/IMG.JPG", "c");
  tree.File("deep/pics/Img.jpg", "d");
  const std::string held =
      " is not read: names that differ only in case count as one, and the "
      "view holds ";
  const std::string rename = "; rename it to have it read";
  EXPECT_EQ(HintsOnEveryCount({"*.*"}, InRoot()),
            Hint(tree.Dos("deep/pics/Img.jpg") + held + "IMG.JPG" + rename) +
                Hint(tree.Dos("deep/pics/Sub") + held + "sub" + rename) +
                Hint(tree.Dos("Rose.jpg") + held + "rose.jpg" + rename));
}

TEST_F(Hints, TheReportFileIsShownWhereLowerCasingPutIt) {
  tree.File("pics/a.jpg", "same");
  tree.File("pics/b.jpg", "same");
  const std::vector<Case> cases = {
      {{"-oCleanup-Report.txt", "pics/*.*"},
       Hint("the report is " + tree.Host("cleanup-report.txt") +
            ": names after -o are lower-cased")},
      {{"-oreport.txt", "pics/*.*"}, ""},
      // A file of that spelling is the one the view finds, and is written.
      {{"-oPics/Kept.txt", "pics/*.*"}, ""},
      // With fewer than two files no report is made.
      {{"-oOne.txt", "pics/a.jpg"}, ""},
      {{"-onosuch/Report.txt", "pics/*.*"},
       Hint("cannot write the report nosuch/Report.txt (path not found: a folder on its way does "
            "not exist)")},
  };
  tree.File("pics/Kept.txt", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args.front());
    EXPECT_EQ(TerminalHints(c.Args), c.Hints);
  }
  EXPECT_EQ(tree.Read("cleanup-report.txt"),
            CrLf({"#1", "1) " + Path("pics/a.jpg"), "2) " + Path("pics/b.jpg")}));
}

TEST_F(Hints, MasksAShellWroteOutOfAPatternAskForQuotes) {
  tree.File("pics/a.jpg", "a");
  tree.File("pics/b.jpg", "b");
  tree.File("pics/c.txt", "c");
  tree.File("a.txt", "a");
  tree.File("b.txt", "b");
  const std::string quote =
      " hold no * or ?, as the shell writes out an unquoted pattern; quote "
      "the mask: '";
  const std::string root = tree.Host("pics");
  const std::vector<Case> cases = {
      {{"-v1", "pics/a.jpg", "pics/b.jpg", "pics/c.txt"},
       Hint("3 masks in pics/" + quote + "pics/*.*'")},
      {{"a.txt", "b.txt"}, Hint("2 masks" + quote + "*.*'")},
      // Paths from the root, read as switches: both hints.
      {{root + "/a.jpg", root + "/b.jpg"},
       Hint("2 masks in " + root + "/" + quote + "c:" + root + "/*.*'") +
           Hint(root +
                "/a.jpg is read as a switch, for it starts with /; a path from the root is "
                "written 'c:" +
                root + "/a.jpg'")},
      {{"pics/*.*", "pics/a.jpg"}, ""},
      {{"pics/a.jpg", "a.txt"}, ""},
      {{"pics/a.jpg"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args.back());
    EXPECT_EQ(TerminalHints(c.Args), c.Hints);
  }
}

}  // namespace
