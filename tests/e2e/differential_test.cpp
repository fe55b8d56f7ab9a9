// Every byte a run writes is what the one-worker run writes: random trees and command lines, each
// run on one CPU (one worker) and on all of them, with the lanes and with one stream, give the
// same standard output, report file and status.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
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

class Differential : public TreeTest {};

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
    RunOptions options;
    options.Cwd = fixture.Root();
    options.OneCpu = true;
    options.Env = {{"TWINLYST_MD5", "single"}};
    RunResult one = RunTwinlyst(args, options);
    std::string oneReport = fixture.Read("report.out");
    EXPECT_EQ(one.Status, 0);
    for (const char* engine : {"single", "lanes"}) {
      for (bool oneCpu : {true, false}) {
        SCOPED_TRACE(std::string(engine) + (oneCpu ? " on one CPU" : " on all CPUs"));
        std::filesystem::remove(fixture.Host("report.out"));
        options.OneCpu = oneCpu;
        options.Env = {{"TWINLYST_MD5", engine}};
        RunResult other = RunTwinlyst(args, options);
        EXPECT_EQ(other.Status, one.Status);
        EXPECT_EQ(other.Out, one.Out);
        EXPECT_EQ(fixture.Read("report.out"), oneReport);
      }
    }
  }
}

}  // namespace
