// The fixture of the companion's acts: a tree of copies, a report of it, and one run per case
// on the tree made anew, with what it must write and leave.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/mounts.h"

namespace acts {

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
inline std::string SameAs(const std::string& rel) {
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
      mounts.clear();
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
    mounts.clear();
  }

  // Mounts for one case, taken away before the next one (and before the tree, as members after
  // it).
  std::vector<ScopedMount> mounts;

  // One message about a report line's file.
  std::string Message(int line, const std::string& rel, const std::string& why) const {
    return "twinlyst-paths: report.txt:" + std::to_string(line) + ": " + tree.Host(rel) + ": " +
           why + "\n";
  }
};

const char* const Differs = "differs from the kept file";
const char* const OtherOwner = "another owner, group or mode than the kept file";

}  // namespace acts
