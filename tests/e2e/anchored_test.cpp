// Runs anchored to what the host really holds: a working directory that cannot be named, the
// executable's own file wherever it lies, descriptors that run out, names the view cannot hold and
// kernel file systems inside a walked tree.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace fs = std::filesystem;

namespace {

class AnchoredRun : public TreeTest {
 protected:
  void SetUp() override {
    tree.File("data/a", "twin");
    tree.File("data/b", "twin");
  }
  std::string Pair(const std::string& first, const std::string& second) const {
    return CrLf({"#1", "1) " + first, "2) " + second});
  }
};

// Relative names never fall back to the root: in a working directory removed before the run,
// a relative mask finds nothing, a relative report name cannot be made (3) and nothing is
// written into "/"; an absolute mask is walked as always.
TEST_F(AnchoredRun, ARemovedWorkingDirectoryNeverBecomesTheRoot) {
  tree.Dir("gone");
  RunOptions options;
  options.Cwd = tree.Host("gone");
  options.RemoveCwd = true;
  RunResult relative = RunTwinlyst({"*.*"}, options);
  EXPECT_EQ(relative.Status, 0);
  EXPECT_EQ(relative.Out, "...\r\n" + SummaryLine(0));

  const std::string report = "twinlyst-anchored-report.txt";
  ASSERT_FALSE(fs::exists("/" + report));
  options.Cwd = tree.Host("gone-too");
  tree.Dir("gone-too");
  RunResult output = RunTwinlyst({"-v1", "-o" + report, tree.Dos("data") + "\\*.*"}, options);
  EXPECT_EQ(output.Status, 3);
  EXPECT_EQ(output.Out.rfind(SummaryLine(2) + "Runtime error 3 at $", 0), 0u) << output.Out;
  EXPECT_FALSE(fs::exists("/" + report));
}

// A working directory too deep for a name of the view is still the one relative names reach: they
// stay relative, and the report names the files relative to it.
TEST_F(AnchoredRun, ATooDeepWorkingDirectoryKeepsRelativeNamesRelative) {
  std::string deep = "deep";
  while (tree.Dos(deep).size() < 300) deep += "/" + std::string(40, 'd');
  tree.File(deep + "/x", "pair");
  tree.File(deep + "/y", "pair");
  RunOptions options;
  options.Cwd = tree.Host(deep);
  RunResult r = RunTwinlyst({"-v1", "*.*"}, options);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, Pair("x", "y") + SummaryLine(2));
}

// The texts come from the running executable's own file, whatever its path: one longer than a
// name of the view, or one holding a backslash, shows the same help screen.
TEST_F(AnchoredRun, TheTextsComeFromTheExecutableWhateverItsPath) {
  RunResult usual = RunTwinlyst({});
  ASSERT_EQ(usual.Status, 0);
  std::string longDir = "long";
  while (tree.Dos(longDir).size() < 300) longDir += "/" + std::string(50, 'l');
  for (const std::string& dir : {longDir, std::string("back\\slash")}) {
    SCOPED_TRACE(dir);
    tree.Dir(dir);
    RunOptions options;
    options.Executable = tree.Host(dir + "/twinlyst");
    fs::copy_file(TwinlystPath(), options.Executable);
    fs::permissions(options.Executable, fs::perms::owner_all);
    RunResult moved = RunTwinlyst({}, options);
    EXPECT_EQ(moved.Status, 0);
    EXPECT_EQ(moved.Out, usual.Out);
  }
}

// A walk that runs out of descriptors ends by the stop (4) where it happens; it never passes over
// the subtree in silence. The same tree under the usual limit reports its pair.
TEST_F(AnchoredRun, RunningOutOfDescriptorsIsTheStopNotALostSubtree) {
  if (SanitizedBuild) GTEST_SKIP() << DescriptorsForTheSanitizers;
  std::string deep = "chain";
  for (int i = 0; i < 12; ++i) deep += "/level";
  tree.File(deep + "/c", "pair");
  tree.File(deep + "/d", "pair");
  RunResult whole = Run({"-v1", "chain\\*.*"});
  EXPECT_EQ(whole.Status, 0);
  EXPECT_EQ(whole.Out, Pair(Path(deep + "/c"), Path(deep + "/d")) + SummaryLine(2));
  RunOptions options = InRoot();
  options.OpenFiles = 9;
  RunResult limited = RunTwinlyst({"-v1", "data\\*.*", "chain\\*.*"}, options);
  EXPECT_EQ(limited.Status, 4);
  EXPECT_EQ(limited.Out.rfind("Runtime error 4 at $", 0), 0u) << limited.Out;
}

// A mask or list-file line whose text holds a CR, an LF or a NUL names nothing: not the directory
// of that name, nor the one a NUL would cut it to.
TEST_F(AnchoredRun, MasksWithLineEndsOrNulNameNothing) {
  tree.File("a\nb/x", "twin");
  tree.File("a\rb/x", "twin");
  tree.File("a/x", "twin");
  tree.File("masks.lst", std::string("a\0b\\*.*\r\n", 10));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-v1", "a\nb\\*.*"}, std::vector<std::string>{"-v1", "a\rb\\*.*"},
        std::vector<std::string>{"-v1", "@masks.lst"}}) {
    SCOPED_TRACE(args[1]);
    RunResult r = Run(args);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, SummaryLine(0));
  }
}

// Unmounts a kernel file system mounted for one test, before its tree is removed.
struct Mount {
  explicit Mount(std::string dir) : Dir(std::move(dir)) {}
  ~Mount() {
    if (Mounted) umount2(Dir.c_str(), MNT_DETACH);
  }
  std::string Dir;
  bool Mounted = false;
};

// A whole-tree walk passes by the root of a kernel file system mounted inside it; a mask that names
// a path inside one still reaches it.
TEST_F(AnchoredRun, AKernelFileSystemInsideTheTreeIsPassedBy) {
  tree.Dir("proc");
  Mount proc(tree.Host("proc"));
  if (geteuid() != 0) GTEST_SKIP() << "mounting proc needs root";
  proc.Mounted = mount("proc", proc.Dir.c_str(), "proc", 0, nullptr) == 0;
  if (!proc.Mounted) GTEST_SKIP() << "proc could not be mounted here: " << std::strerror(errno);
  RunResult whole = Run({"-v1", "*.*"});
  EXPECT_EQ(whole.Status, 0);
  EXPECT_EQ(whole.Out, Pair(Path("data/a"), Path("data/b")) + SummaryLine(2));
  RunResult inside = Run({"-v1", "proc\\" + std::to_string(getpid()) + "\\comm"});
  EXPECT_EQ(inside.Status, 0);
  EXPECT_EQ(inside.Out, SummaryLine(1));
}

}  // namespace
