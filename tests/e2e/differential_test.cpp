// Every byte a run writes is what the one-worker run writes: random trees and command lines, each
// run on one CPU (one worker, the walk reading each directory itself), on two (the run's own
// thread one of two workers in lanes) and on all of them (the directories read ahead), with the
// lanes and with one stream, give the same standard output, report file and status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

// Files of odd sizes, some equal, some empty, in a few levels with capitals in their names.
void RandomTree(TempTree& tree, std::mt19937& random) {
  std::vector<std::string> contents;
  std::uniform_int_distribution<int> pick(0, 9);
  std::uniform_int_distribution<int> size(0, 700000);
  int files = 20 + pick(random) * 8;
  for (int i = 0; i < files; ++i) {
    std::string dir = pick(random) < 4 ? "" : "Dir" + std::to_string(pick(random) % 4) + "/";
    if (!dir.empty() && pick(random) < 4) dir += "deeper/";
    std::string content;
    if (!contents.empty() && pick(random) < 3) {
      content = contents[random() % contents.size()];
    } else if (pick(random) > 0) {
      content.resize(
          static_cast<std::size_t>(pick(random) < 7 ? size(random) % 5000 : size(random)));
      for (char& c : content) c = static_cast<char>(random());
    }
    contents.push_back(content);
    tree.File(dir + "File" + std::to_string(i) + (pick(random) < 5 ? ".dat" : ".TXT"), content);
  }
}

// A command line of the run: verbosity, size limits, a report file, masks and a list file.
std::vector<std::string> RandomArgs(std::mt19937& random) {
  std::uniform_int_distribution<int> pick(0, 9);
  std::vector<std::string> args{"-v" + std::to_string(pick(random) % 3)};
  if (pick(random) < 3) args.push_back("-l" + std::to_string(pick(random) * 300));
  if (pick(random) < 3) args.push_back("-p" + std::to_string(1 + pick(random)) + "k");
  if (pick(random) < 5) args.push_back("-oreport.out");
  args.push_back("*.*");
  if (pick(random) < 5) args.push_back("dir1\\*.txt");
  if (pick(random) < 4) args.push_back("@masks.lst");
  return args;
}

// Many small directories several levels deep, some unreadable, with files of a few sizes, some
// equal; gives the directories.
std::vector<std::string> DeepTree(TempTree& tree, std::mt19937& random) {
  std::uniform_int_distribution<int> pick(0, 9);
  std::vector<std::string> dirs{""};
  std::set<std::string> made;
  for (int i = 0; i < 40 + pick(random) * 6; ++i) {
    std::string parent = dirs[random() % dirs.size()];
    if (std::count(parent.begin(), parent.end(), '/') >= 5) continue;
    std::string dir = parent + (pick(random) < 3 ? "Sub" : "d") + std::to_string(i % 5) +
                      (pick(random) < 2 ? ".txt/" : "/");
    if (!made.insert(dir).second) continue;
    tree.Dir(dir);
    dirs.push_back(dir);
  }
  std::vector<std::string> contents;
  for (int i = 0; i < 60 + pick(random) * 10; ++i) {
    std::string content;
    if (!contents.empty() && pick(random) < 3) {
      content = contents[random() % contents.size()];
    } else {
      content.resize(static_cast<std::size_t>(random() % (pick(random) < 8 ? 4000 : 200000)));
      for (char& c : content) c = static_cast<char>(random());
    }
    contents.push_back(content);
    tree.File(dirs[random() % dirs.size()] + "F" + std::to_string(i) + (i % 2 ? ".txt" : ".DAT"),
              content);
  }
  for (std::size_t i = 1; i < dirs.size(); i += 11) {
    std::filesystem::permissions(tree.Host(dirs[i]), std::filesystem::perms::none);
  }
  dirs.erase(dirs.begin());
  return dirs;
}

class Differential : public TreeTest {};

// The run with one stream on one CPU is the reference: each other engine on one CPU, on two or on
// all (in modes, 0 for all; never the reference's own) must give its status, its output and its
// report file byte for byte.
void ExpectModesWriteWhatOneWrites(const std::vector<std::string>& args, TempTree& fixture,
                                   const std::vector<std::pair<const char*, int>>& modes) {
  RunOptions options;
  options.Cwd = fixture.Root();
  options.OneCpu = true;
  options.Env = {{"TWINLYST_MD5", "single"}};
  RunResult one = RunTwinlyst(args, options);
  std::string oneReport = fixture.Read("report.out");
  EXPECT_EQ(one.Status, 0);
  for (const auto& [engine, cpus] : modes) {
    SCOPED_TRACE(std::string(engine) + (cpus == 0 ? " on all CPUs" : " on CPUs: ") +
                 (cpus == 0 ? "" : std::to_string(cpus)));
    std::filesystem::remove(fixture.Host("report.out"));
    options.OneCpu = cpus == 1;
    options.TwoCpus = cpus == 2;
    options.Env = {{"TWINLYST_MD5", engine}};
    RunResult other = RunTwinlyst(args, options);
    EXPECT_EQ(other.Status, one.Status);
    EXPECT_EQ(other.Out, one.Out);
    EXPECT_EQ(fixture.Read("report.out"), oneReport);
  }
}

TEST_F(Differential, AllWorkersWriteWhatOneWorkerWrites) {
  std::mt19937 random(1223);
  for (int round = 0; round < 10; ++round) {
    TempTree fixture;
    RandomTree(fixture, random);
    fixture.File("masks.lst", "dir2\\*.*\r\nDir0\\deeper\\*.dat\r\n");
    std::vector<std::string> args = RandomArgs(random);
    std::string line;
    for (const std::string& a : args) line += a + " ";
    SCOPED_TRACE("round " + std::to_string(round) + ": " + line);
    ExpectModesWriteWhatOneWrites(args, fixture,
                                  {{"single", 0}, {"lanes", 1}, {"lanes", 2}, {"lanes", 0}});
  }
}

// Deep trees of many small directories, walked by several masks with list files between them,
// each mask ending its searches before the next begins: what the read-ahead reads ahead of one
// mask never stands for another's.
TEST_F(Differential, DeepTreesAndListFilesBetweenMasks) {
  std::mt19937 random(1225);
  for (int round = 0; round < 6; ++round) {
    TempTree fixture;
    std::vector<std::string> dirs = DeepTree(fixture, random);
    auto mask = [&](const char* pattern) {
      std::string dir = dirs[random() % dirs.size()];
      for (char& c : dir) c = c == '/' ? '\\' : c;
      return dir + pattern;
    };
    fixture.File("one.lst", mask("*.*") + "\r\n" + mask("*.txt") + "\r\n");
    fixture.File("two.lst", "*.dat\r\n" + mask("*.*") + "\r\n");
    std::vector<std::string> args{"-v" + std::to_string(round % 3),
                                  "-oreport.out",
                                  mask("*.*"),
                                  "@one.lst",
                                  "*.*",
                                  "@two.lst",
                                  mask("*.txt")};
    if (round % 2 == 1) args.push_back("-l1000");
    std::string line;
    for (const std::string& a : args) line += a + " ";
    SCOPED_TRACE("round " + std::to_string(round) + ": " + line);
    ExpectModesWriteWhatOneWrites(args, fixture, {{"single", 0}, {"lanes", 0}});
  }
}

// Large files, which a run on many CPUs digests ahead of the walk wherever they lie: deep and late
// in the walk's order, equal and differing only in their last byte, a hard link's two names, one
// in a directory a pattern does not enter, beside small files; with size limits that take some
// of them or none.
TEST_F(Differential, LargeFilesDigestedAheadWriteWhatOneWrites) {
  std::mt19937 random(1227);
  std::string large(9 << 20, '\0');
  for (char& c : large) c = static_cast<char>(random());
  std::string other = large;
  other.back() = static_cast<char>(other.back() + 1);
  tree.File("a/small.dat", "small");
  tree.File("a/copy.dat", "small");
  tree.File("z/y/x/w/late.dat", large);
  tree.File("z/y/late2.txt", large);
  tree.File("z/y/x/differs.dat", other);
  tree.File("b/larger.dat", large + "more");
  tree.File("b.dat/inside.dat", other);
  tree.Dir("m");
  std::filesystem::create_hard_link(tree.Host("z/y/late2.txt"), tree.Host("m/linked.dat"));
  const std::vector<std::vector<std::string>> lines = {
      {"-v2", "-oreport.out", "*.*"},
      {"-v0", "-oreport.out", "*.dat"},
      {"-v0", "-oreport.out", "*.dat", "b.dat\\*.*"},
      {"-v1", "-oreport.out", "-l9m", "*.*"},
      {"-v2", "-oreport.out", "-p9437184", "*.*", "z\\*.*"},
  };
  for (const auto& args : lines) {
    std::string line;
    for (const std::string& a : args) line += a + " ";
    SCOPED_TRACE(line);
    // A run that accepts no file leaves an old report as it is: none is left from the last line.
    std::filesystem::remove(tree.Host("report.out"));
    ExpectModesWriteWhatOneWrites(args, tree, {{"single", 0}, {"lanes", 0}, {"lanes", 2}});
  }
}

}  // namespace
