// twinlyst-paths removing copies, linking them to the file kept and sharing its extents, on
// fixture trees changed after their reports in every way that must cost no file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/mounts.h"

namespace {

namespace fs = std::filesystem;

using Groups = std::vector<std::vector<std::string>>;

// Four copies whose modification times and path lengths make each keep rule pick another one,
// and a pair.
const Groups Fixture = {{"keep/a.txt", "deep/longer/c.txt", "b.txt", "mid/e.txt"},
                        {"x.bin", "y.bin"}};
const char* const Alpha = "alpha\n";
const char* const Beta = "beta\n";

// What a file of the tree must be after a run: gone, still its own file with its bytes, or the
// same file as another one of the tree.
constexpr const char* Gone = "gone";
constexpr const char* Own = "own";
std::string SameAs(const std::string& rel) {
  return "=" + rel;
}

// One run: what is changed after the report, the report's groups, the arguments, and what the
// run must write and leave.
struct ActCase {
  std::string Name;
  std::function<void()> Change;  // after the report was made; may be empty
  Groups Report;
  std::vector<std::string> Args;  // the report's name is added
  int Status;
  std::string Out;
  std::string Err;
  std::map<std::string, std::string> Tree;
};

class CompanionActs : public TreeTest {
 protected:
  void SetUp() override { MakeTree(); }

  // The fixture's files as they were when the report was made.
  void MakeTree() {
    const std::pair<const char*, int> ages[] = {
        {"keep/a.txt", 200}, {"deep/longer/c.txt", 100}, {"b.txt", 150}, {"mid/e.txt", 300}};
    for (const auto& [rel, seconds] : ages) {
      tree.File(rel, Alpha);
      Age(rel, seconds);
    }
    // Of files equally old the first in the report is kept.
    for (const char* rel : {"x.bin", "y.bin"}) {
      tree.File(rel, Beta);
      Age(rel, 0);
    }
    tree.Dir("empty");
  }

  // Sets a file's modification time to seconds after 2020 began.
  void Age(const std::string& rel, int seconds) {
    timespec times[2] = {{1577836800 + seconds, 0}, {1577836800 + seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, tree.Host(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  // A report of the groups, as twinlyst writes it.
  std::string ReportOf(const Groups& groups) const {
    std::vector<std::string> lines;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      lines.push_back("#" + std::to_string(g + 1));
      for (std::size_t i = 0; i < groups[g].size(); ++i) {
        lines.push_back(std::to_string(i + 1) + ") " + Path(groups[g][i]));
      }
    }
    return CrLf(lines);
  }

  // The inode of a file of the tree, 0 when it is gone.
  ino_t Inode(const std::string& rel) const {
    struct stat st;
    return lstat(tree.Host(rel).c_str(), &st) == 0 ? st.st_ino : 0;
  }

  // Checks every file named in want against what it must be now; before holds the inodes and
  // bytes of the files before the run.
  void ExpectTree(const std::map<std::string, std::string>& want,
                  const std::map<std::string, std::pair<ino_t, std::string>>& before) const {
    for (const auto& [rel, what] : want) {
      SCOPED_TRACE(rel);
      if (what == Gone) {
        EXPECT_EQ(Inode(rel), 0u);
      } else if (what == Own) {
        EXPECT_EQ(Inode(rel), before.at(rel).first);
        EXPECT_EQ(tree.Read(rel), before.at(rel).second);
      } else {
        std::string other = what.substr(1);
        EXPECT_EQ(Inode(rel), Inode(other));
        EXPECT_EQ(tree.Read(rel), before.at(other).second);
      }
    }
  }

  // The inodes and bytes of the files named in want.
  std::map<std::string, std::pair<ino_t, std::string>> Snapshot(
      const std::map<std::string, std::string>& want) const {
    std::map<std::string, std::pair<ino_t, std::string>> now;
    for (const auto& [rel, what] : want) now[rel] = {Inode(rel), tree.Read(rel)};
    return now;
  }

  // Runs twinlyst-paths in the tree's root.
  RunResult Paths(const std::vector<std::string>& args) const {
    return RunCompanion(args, InRoot());
  }

  // The lines a group's acts write: the kept file, then each copy with the verb.
  std::string Acts(const std::string& kept, const std::vector<std::string>& copies,
                   const std::string& verb, bool dry = false) const {
    std::string text = (dry ? "keep " : "kept ") + tree.Host(kept) + "\n";
    for (const std::string& rel : copies) text += verb + " " + tree.Host(rel) + "\n";
    return text;
  }

  // Runs each case on the fixture made anew, the report written before the case's change.
  void RunCases(const std::vector<ActCase>& cases) {
    for (const ActCase& c : cases) {
      SCOPED_TRACE(c.Name);
      for (const auto& entry : fs::directory_iterator(tree.Root())) fs::remove_all(entry.path());
      MakeTree();
      WriteAll(tree.Host("report.txt"), ReportOf(c.Report));
      if (c.Change) c.Change();
      auto before = Snapshot(c.Tree);
      std::vector<std::string> args = c.Args;
      args.push_back("report.txt");
      RunResult r = Paths(args);
      EXPECT_EQ(r.Status, c.Status);
      EXPECT_EQ(r.Out, c.Out);
      EXPECT_EQ(r.Err, c.Err);
      ExpectTree(c.Tree, before);
    }
  }

  // One message about a report line's file.
  std::string Message(int line, const std::string& rel, const std::string& why) const {
    return "twinlyst-paths: report.txt:" + std::to_string(line) + ": " + tree.Host(rel) + ": " +
           why + "\n";
  }
};

const char* const Differs = "differs from the kept file";
const char* const OtherOwner = "another owner, group or mode than the kept file";

TEST_F(CompanionActs, EachActEachKeepRuleAndTheDryRun) {
  const std::string a = "keep/a.txt", c = "deep/longer/c.txt", b = "b.txt", e = "mid/e.txt";
  const std::map<std::string, std::string> untouched = {{a, Own}, {b, Own},       {c, Own},
                                                        {e, Own}, {"x.bin", Own}, {"y.bin", Own}};
  const std::vector<ActCase> cases = {
      {"remove, keeping the first",
       nullptr,
       Fixture,
       {"--remove"},
       0,
       Acts(a, {c, b, e}, "removed") + Acts("x.bin", {"y.bin"}, "removed"),
       "twinlyst-paths: removed 4 files, 23 bytes freed\n",
       {{a, Own}, {b, Gone}, {c, Gone}, {e, Gone}, {"x.bin", Own}, {"y.bin", Gone}}},
      {"a dry run changes nothing",
       nullptr,
       Fixture,
       {"--remove", "-n"},
       0,
       Acts(a, {c, b, e}, "would remove", true) + Acts("x.bin", {"y.bin"}, "would remove", true),
       "twinlyst-paths: would remove 4 files, freeing 23 bytes\n",
       untouched},
      {"link to the oldest",
       nullptr,
       Fixture,
       {"--link", "--keep=oldest"},
       0,
       Acts(c, {a, b, e}, "linked") + Acts("x.bin", {"y.bin"}, "linked"),
       "twinlyst-paths: linked 4 files, 23 bytes freed\n",
       {{a, SameAs(c)},
        {b, SameAs(c)},
        {c, Own},
        {e, SameAs(c)},
        {"x.bin", Own},
        {"y.bin", SameAs("x.bin")}}},
      {"a dry run of links to the newest, abbreviated",
       nullptr,
       Fixture,
       {"--li", "--dry", "--keep=new"},
       0,
       Acts(e, {a, c, b}, "would link", true) + Acts("x.bin", {"y.bin"}, "would link", true),
       "twinlyst-paths: would link 4 files, freeing 23 bytes\n",
       untouched},
      {"remove, keeping the shortest path",
       nullptr,
       {Fixture[0]},
       {"--remove", "--keep", "shortest"},
       0,
       Acts(b, {a, c, e}, "removed"),
       "twinlyst-paths: removed 3 files, 18 bytes freed\n",
       {{a, Gone}, {b, Own}, {c, Gone}, {e, Gone}}},
      {"a directory to keep under comes before the rule, the first that holds one first",
       nullptr,
       {Fixture[0]},
       {"--remove", "--keep=oldest", "--keep-under=empty", "--keep-under", "mid",
        "--keep-under=keep"},
       0,
       Acts(e, {a, c, b}, "removed"),
       "twinlyst-paths: removed 3 files, 18 bytes freed\n",
       {{a, Gone}, {b, Gone}, {c, Gone}, {e, Own}}},
  };
  RunCases(cases);
}

// Every way a copy may have stopped being one, and every file that is no copy at all, leaves the
// files as they were.
TEST_F(CompanionActs, WhatIsNoLongerACopyIsLeftAsItIs) {
  const std::string a = "keep/a.txt", c = "deep/longer/c.txt", b = "b.txt", e = "mid/e.txt";
  const std::string summary0 = "twinlyst-paths: removed 0 files, 0 bytes freed\n";
  const std::vector<ActCase> cases = {
      {"a forged report groups two files of one size that differ",
       [&] { tree.File("other.txt", "omega\n"); },
       {{a, "other.txt"}},
       {"--remove"},
       1,
       "",
       Message(3, "other.txt", Differs) + summary0 + "twinlyst-paths: skipped 1 file (" + Differs +
           ": 1)\n",
       {{a, Own}, {"other.txt", Own}}},
      {"a copy written after the report",
       [&] { tree.File(b, "alphA\n"); },
       {Fixture[0]},
       {"--link"},
       1,
       Acts(a, {c, e}, "linked"),
       Message(4, b, Differs) + "twinlyst-paths: linked 2 files, 12 bytes freed\n" +
           "twinlyst-paths: skipped 1 file (" + Differs + ": 1)\n",
       {{a, Own}, {b, Own}, {c, SameAs(a)}, {e, SameAs(a)}}},
      {"with --verify, the changed copy is left out before",
       [&] { tree.File(b, "alphA\n"); },
       {Fixture[0]},
       {"--remove", "--verify"},
       1,
       Acts(a, {c, e}, "removed"),
       Message(4, b, "changed") + "twinlyst-paths: removed 2 files, 12 bytes freed\n",
       {{a, Own}, {b, Own}, {c, Gone}, {e, Gone}}},
      {"the first file gone: the next one is kept",
       [&] { fs::remove(tree.Host(a)); },
       {Fixture[0]},
       {"--remove"},
       1,
       Acts(c, {b, e}, "removed"),
       "twinlyst-paths: report.txt:2: " + Path(a) + ": gone\n" +
           "twinlyst-paths: removed 2 files, 12 bytes freed\n",
       {{c, Own}, {b, Gone}, {e, Gone}}},
      {"a hard link of the kept file is the kept file",
       [&] {
         fs::remove(tree.Host(b));
         fs::create_hard_link(tree.Host(a), tree.Host(b));
       },
       {{a, b}},
       {"--remove"},
       0,
       "",
       Message(3, b, "the same file as line 2") + Message(2, a, "no copy left") + summary0,
       {{a, Own}, {b, SameAs(a)}}},
      {"a link needs one mode",
       [&] { fs::permissions(tree.Host(b), fs::perms::owner_read | fs::perms::owner_write); },
       {Fixture[0]},
       {"--link"},
       1,
       Acts(a, {c, e}, "linked"),
       Message(4, b, OtherOwner) + "twinlyst-paths: linked 2 files, 12 bytes freed\n" +
           "twinlyst-paths: skipped 1 file (" + OtherOwner + ": 1)\n",
       {{a, Own}, {b, Own}, {c, SameAs(a)}, {e, SameAs(a)}}},
      {"unless the user allows a mix",
       [&] { fs::permissions(tree.Host(b), fs::perms::owner_read | fs::perms::owner_write); },
       {{a, b}},
       {"--link", "--allow-owner-mix"},
       0,
       Acts(a, {b}, "linked"),
       "twinlyst-paths: linked 1 file, 6 bytes freed\n",
       {{a, Own}, {b, SameAs(a)}}},
      {"a removal needs none",
       [&] { fs::permissions(tree.Host(b), fs::perms::owner_read | fs::perms::owner_write); },
       {{a, b}},
       {"--remove"},
       0,
       Acts(a, {b}, "removed"),
       "twinlyst-paths: removed 1 file, 6 bytes freed\n",
       {{a, Own}, {b, Gone}}},
  };
  RunCases(cases);
}

}  // namespace
