// twinlyst-paths.exe under wine (./check windows sets TWINLYST_TEST_PATHS_EXE): the Windows
// build's listings and acts on small trees, compared byte for byte, and what the host refuses.
// The Linux build passes over these cases.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/companion_acts.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/mounts.h"

namespace {

namespace fs = std::filesystem;

using acts::Gone;
using acts::Groups;
using acts::Own;
using acts::SameAs;

// The fixture of the Linux acts (its report, its checks of the tree after a run), with no tree
// made: each test makes its own.
class WindowsCompanion : public acts::CompanionActs {
 protected:
  void SetUp() override {
    if (RunnerPath().empty() || CompanionIsNative()) {
      GTEST_SKIP() << "for the Windows twinlyst-paths.exe under wine";
    }
  }

  // The host path twinlyst-paths.exe writes for a file of the report: the report's path, its
  // drive letter as Windows writes it.
  std::string Win(const std::string& rel) const {
    std::string path = Path(rel);
    path[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    return path;
  }

  // That path as a JSON string's characters.
  std::string Json(const std::string& rel) const {
    std::string text;
    for (char c : Win(rel)) text += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return text;
  }

  // A host path of Linux as Windows names it through wine's Z:.
  static std::string WindowsPath(const std::string& host) {
    std::string path = "Z:" + host;
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return path;
  }

  // The lines a group's acts write: the kept file, then each copy with the verb.
  std::string Acts(const std::string& kept, const std::vector<std::string>& copies,
                   const std::string& verb, bool dry = false) const {
    std::string text = (dry ? "keep " : "kept ") + Win(kept) + "\n";
    for (const std::string& rel : copies) text += verb + " " + Win(rel) + "\n";
    return text;
  }

  // One message about a report line's file.
  std::string Message(int line, const std::string& rel, const std::string& why) const {
    return "twinlyst-paths: report.txt:" + std::to_string(line) + ": " + Win(rel) + ": " + why +
           "\n";
  }

  // Runs twinlyst-paths.exe in the tree's root. The harness takes LANG away, and wine would then
  // take Linux names and arguments for another code page than UTF-8.
  RunOptions Options() const {
    RunOptions options = InRoot();
    options.Env = {{"LC_ALL", "C.UTF-8"}};
    return options;
  }
  RunResult Paths(const std::vector<std::string>& args) const {
    return RunCompanion(args, Options());
  }

  // Empties the tree's root.
  void Clear() {
    for (const auto& entry : fs::directory_iterator(tree.Root())) fs::remove_all(entry.path());
  }
};

// One run on a tree made anew: the arguments (the report's name among them), and what it must
// write and leave.
struct ActCase {
  std::string Name;
  std::vector<std::string> Args;
  int Status;
  std::string Out;
  std::string Err;
  std::map<std::string, std::string> Tree;
};

// Names that cmd's del cannot reach (a device name, with an extension too, a trailing dot or
// blank) are reached exactly, as is a name beyond ASCII; the options are read as on Linux,
// abbreviated and after the report's name too, and a directory to keep under is compared as
// Windows compares names.
TEST_F(WindowsCompanion, RemoveLinkAndDryRunReachEveryNameExactly) {
  const std::vector<std::string> names = {"keep/a.txt", "CON",    "aux.txt", "nul.dat",
                                          "trail.",     "trail ", "dots...", "\xC3\xA9t\xC3\xA9/b"};
  const std::vector<std::string> copies(names.begin() + 1, names.end());
  std::map<std::string, std::string> untouched, gone, linked;
  for (const std::string& rel : names) {
    untouched[rel] = Own;
    gone[rel] = rel == names[0] ? Own : Gone;
    linked[rel] = rel == names[0] ? Own : SameAs(names[0]);
  }
  const std::string removedAll = "twinlyst-paths: removed 7 files, 42 bytes freed\n";
  std::string upperTree = WindowsPath(tree.Root());
  for (char& c : upperTree) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<ActCase> cases = {
      {"remove",
       {"--remove", "report.txt"},
       0,
       Acts(names[0], copies, "removed"),
       removedAll,
       gone},
      {"a dry run of the removal, abbreviated, the report first",
       {"report.txt", "--rem", "--dry"},
       0,
       Acts(names[0], copies, "would remove", true),
       "twinlyst-paths: would remove 7 files, freeing 42 bytes\n",
       untouched},
      {"link",
       {"--link", "report.txt"},
       0,
       Acts(names[0], copies, "linked"),
       "twinlyst-paths: linked 7 files, 42 bytes freed\n",
       linked},
      {"a dry run of the links",
       {"-n", "--li", "report.txt"},
       0,
       Acts(names[0], copies, "would link", true),
       "twinlyst-paths: would link 7 files, freeing 42 bytes\n",
       untouched},
      {"an option's argument after '='",
       {"--remove", "--keep=short", "report.txt"},
       0,
       Acts("CON", {names[0], "aux.txt", "nul.dat", "trail.", "trail ", "dots...", names[7]},
            "removed"),
       removedAll,
       {{names[0], Gone}, {"CON", Own}, {"aux.txt", Gone}}},
      {"a directory to keep under, in other case and with a slash at its end",
       {"--remove", "--keep-under=" + upperTree + "\\\xC3\xA9T\xC3\xA9\\", "report.txt"},
       0,
       Acts(names[7], {names[0], "CON", "aux.txt", "nul.dat", "trail.", "trail ", "dots..."},
            "removed"),
       removedAll,
       {{names[0], Gone}, {"CON", Gone}, {names[7], Own}}},
  };
  for (const ActCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Clear();
    for (const std::string& rel : names) tree.File(rel, "alpha\n");
    WriteAll(tree.Host("report.txt"), ReportOf({names}));
    auto before = Snapshot(c.Tree);
    RunResult r = Paths(c.Args);
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Out, c.Out);
    EXPECT_EQ(r.Err, c.Err);
    ExpectTree(c.Tree, before);
  }
}

// A listing writes each file once: a hard link, and the same folder through a second drive
// letter (as subst or a mapped drive of a local folder shows it), are the file of the line before
// by its volume and file ID. The report's name is given beyond ASCII.
TEST_F(WindowsCompanion, ListingsNameEachFileOnceWhateverPathReachesIt) {
  tree.File("a.txt", "alpha\n");
  tree.File("sub/b.txt", "alpha\n");
  ASSERT_EQ(link(tree.Host("a.txt").c_str(), tree.Host("sub/link.txt").c_str()), 0);
  const char* prefix = std::getenv("WINEPREFIX");
  ASSERT_NE(prefix, nullptr);
  const fs::path drive = fs::path(prefix) / "dosdevices" / "y:";
  fs::remove(drive);
  fs::create_directory_symlink(tree.Root(), drive);
  std::string report = ReportOf({{"a.txt", "sub/b.txt", "sub/link.txt"}});
  report += CrLf({"4) y:\\sub\\b.txt"});
  const std::string name = "rapport \xC3\xA9t\xC3\xA9.txt";
  WriteAll(tree.Host(name), report);
  const std::string others = "twinlyst-paths: " + name + ":4: " + Win("sub/link.txt") +
                             ": the same file as line 2\ntwinlyst-paths: " + name +
                             ":5: Y:\\sub\\b.txt: the same file as line 3\n";
  const struct {
    std::vector<std::string> Args;
    std::string Out;
  } cases[] = {
      {{name}, Win("a.txt") + "\n" + Win("sub/b.txt") + "\n\n"},
      {{"-0", name}, Win("a.txt") + '\0' + Win("sub/b.txt") + '\0' + '\0'},
      {{"--verify", "--omit-kept", name}, Win("sub/b.txt") + "\n\n"},
      {{"--json", name}, "[\n  [\"" + Json("a.txt") + "\", \"" + Json("sub/b.txt") + "\"]\n]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args.front());
    RunResult r = Paths(c.Args);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, c.Out);
    EXPECT_EQ(r.Err, others);
  }
  fs::remove(drive);
}

// What the host refuses leaves the copy as it was and is named with the reason. A copy another
// program holds open for writing (a Windows program under wine: tests/e2e/win32/start_in's
// --hold) cannot be opened without sharing its writing, so it is in use, and so are the copies
// of a kept file held so, which could change under the compare; a read-only copy is one
// Windows neither deletes nor renames another file over (and its attribute is its mode, which a
// link would take); a copy on another volume (wine's view of /dev/shm, a tmpfs) takes no link but
// may go; no drive of wine clones blocks. No hidden name is left behind.
TEST_F(WindowsCompanion, RefusalsLeaveTheCopyAsItWas) {
  struct stat shm, root;
  if (stat("/dev/shm", &shm) != 0 || stat(tree.Root().c_str(), &root) != 0 ||
      shm.st_dev == root.st_dev || access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no /dev/shm to write in on another device than the tree";
  }
  const std::string far = "/dev/shm/twinlyst-" + std::to_string(getpid()) + ".txt";
  const std::string farWin = WindowsPath(far);
  std::string farReport = farWin;
  for (char& c : farReport) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string failed = "twinlyst-paths: failed on 1 file, each left as it was\n";
  const std::string otherMode =
      Message(4, "ro.txt", "another owner, group or mode than the kept file");
  const std::string otherVolume = "twinlyst-paths: report.txt:5: " + farWin +
                                  ": on another file system or mount than the kept file\n";
  const struct {
    const char* Name;
    std::string Hold;  // a file held open for writing by another program during the run
    std::vector<std::string> Args;
    int Status;
    std::string Out;
    std::string Err;
    std::map<std::string, std::string> Tree;
    bool FarGone;
  } cases[] = {
      {"in use",
       "b.txt",
       {"--remove"},
       2,
       Acts("a.txt", {}, "") + "removed " + farWin + "\n",
       Message(3, "b.txt", "in use: another program holds it open") +
           Message(4, "ro.txt", "cannot remove: access denied; left as it was") +
           "twinlyst-paths: removed 1 file, 6 bytes freed\n"
           "twinlyst-paths: skipped 1 file (in use: another program holds it open: 1)\n" +
           failed,
       {{"a.txt", Own}, {"b.txt", Own}, {"ro.txt", Own}},
       true},
      {"a kept file in use",
       "a.txt",
       {"--remove"},
       1,
       "",
       Message(3, "b.txt", "the kept file is in use: another program holds it open") +
           Message(4, "ro.txt", "the kept file is in use: another program holds it open") +
           "twinlyst-paths: report.txt:5: " + farWin +
           ": the kept file is in use: another program holds it open\n"
           "twinlyst-paths: removed 0 files, 0 bytes freed\n"
           "twinlyst-paths: skipped 3 files (the kept file is in use: another program holds it "
           "open: 3)\n",
       {{"a.txt", Own}, {"b.txt", Own}, {"ro.txt", Own}},
       false},
      {"links, which a read-only attribute would pass to the copy's name",
       "",
       {"--link"},
       1,
       Acts("a.txt", {"b.txt"}, "linked"),
       otherMode + otherVolume +
           "twinlyst-paths: linked 1 file, 6 bytes freed\n"
           "twinlyst-paths: skipped 2 files (another owner, group or mode than the kept file: 1, "
           "on another file system or mount than the kept file: 1)\n",
       {{"a.txt", Own}, {"b.txt", SameAs("a.txt")}, {"ro.txt", Own}},
       false},
      {"a link over a read-only copy",
       "",
       {"--link", "--allow-metadata-mix"},
       2,
       Acts("a.txt", {"b.txt"}, "linked"),
       Message(4, "ro.txt", "cannot rename over it: access denied; left as it was") + otherVolume +
           "twinlyst-paths: linked 1 file, 6 bytes freed\n"
           "twinlyst-paths: skipped 1 file (on another file system or mount than the kept file: "
           "1)\n" +
           failed,
       {{"a.txt", Own}, {"b.txt", SameAs("a.txt")}, {"ro.txt", Own}},
       false},
      {"shared extents",
       "",
       {"--dedupe"},
       1,
       "",
       Message(3, "b.txt", "its file system cannot share extents") + otherMode + otherVolume +
           "twinlyst-paths: deduped 0 files, 0 bytes shared\n"
           "twinlyst-paths: skipped 3 files (another owner, group or mode than the kept file: 1, "
           "on another file system or mount than the kept file: 1, its file system cannot share "
           "extents: 1)\n",
       {{"a.txt", Own}, {"b.txt", Own}, {"ro.txt", Own}},
       false},
  };
  const std::string startIn = (fs::path(TwinlystPath()).parent_path() / "start_in.exe").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Clear();
    for (const char* rel : {"a.txt", "b.txt", "ro.txt"}) tree.File(rel, "alpha\n");
    ASSERT_EQ(chmod(tree.Host("ro.txt").c_str(), 0444), 0);
    WriteAll(far, "alpha\n");
    WriteAll(tree.Host("report.txt"),
             ReportOf({{"a.txt", "b.txt", "ro.txt"}}) + CrLf({"4) " + farReport}));
    auto before = Snapshot(c.Tree);
    RunResult r;
    if (!c.Hold.empty()) {
      RunOptions options = Options();
      options.Executable = startIn;
      std::vector<std::string> args = {"--hold", WindowsPath(tree.Host(c.Hold)),
                                       WindowsPath(tree.Root()), WindowsPath(CompanionPath())};
      args.insert(args.end(), c.Args.begin(), c.Args.end());
      args.push_back("report.txt");
      r = RunTwinlyst(args, options);
    } else {
      std::vector<std::string> args = c.Args;
      args.push_back("report.txt");
      r = Paths(args);
    }
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Out, c.Out);
    EXPECT_EQ(r.Err, c.Err);
    ExpectTree(c.Tree, before);
    EXPECT_EQ(fs::exists(far), !c.FarGone);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(tree.Root())) {
      left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.txt", "b.txt", "report.txt", "ro.txt"}));
  }
  fs::remove(far);
}

// A report of the Linux build names drive C: paths that are no files here (C: is wine's own
// drive), each named gone, and the run says once what they have in common.
TEST_F(WindowsCompanion, ALinuxReportNamesNothingHereAndSaysSo) {
  tree.File("a.txt", "alpha\n");
  tree.File("b.txt", "alpha\n");
  RunOptions linux = InRoot();
  linux.Native = true;
  RunResult report = RunTwinlyst({"-v2", "-oreport.txt", "*.txt"}, linux);
  ASSERT_EQ(report.Status, 0);
  std::string gone;
  for (const char* rel : {"a.txt", "b.txt"}) {
    std::string linuxPath = Path(rel);
    linuxPath[0] = 'c';
    gone += "twinlyst-paths: report.txt:" + std::string(rel[0] == 'a' ? "2" : "3") + ": " +
            linuxPath + ": gone\n";
  }
  const std::string once =
      "twinlyst-paths: no path of the report names anything on this host: was it made on "
      "another one?\n";
  RunResult list = Paths({"report.txt"});
  EXPECT_EQ(list.Status, 1);
  EXPECT_EQ(list.Out, "");
  EXPECT_EQ(list.Err, gone + once);
  RunResult remove = Paths({"--remove", "report.txt"});
  EXPECT_EQ(remove.Status, 1);
  EXPECT_EQ(remove.Out, "");
  EXPECT_EQ(remove.Err, gone + once + "twinlyst-paths: removed 0 files, 0 bytes freed\n");
  EXPECT_EQ(tree.Read("a.txt"), "alpha\n");
  EXPECT_EQ(tree.Read("b.txt"), "alpha\n");
}

// A run stopped between its link and its rename leaves a hidden temporary name; the next run in
// that folder removes it while it is a link of the kept file, and names it otherwise (it may be
// an old copy). A name of a run that still goes is left alone.
TEST_F(WindowsCompanion, TemporaryNamesAStoppedRunLeftAreTidied) {
  tree.File("a.txt", "alpha\n");
  tree.File("sub/b.txt", "alpha\n");
  tree.File("sub/.twinlyst-paths.4000000000.1.0", "old copy\n");
  ASSERT_EQ(
      link(tree.Host("a.txt").c_str(), tree.Host("sub/.twinlyst-paths.4000000000.2.0").c_str()), 0);
  WriteAll(tree.Host("report.txt"), ReportOf({{"a.txt", "sub/b.txt"}}));
  RunResult r = Paths({"--remove", "report.txt"});
  const std::string dir = Win("sub/b.txt").substr(0, Win("sub/b.txt").size() - 5);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, Acts("a.txt", {"sub/b.txt"}, "removed"));
  EXPECT_EQ(r.Err, "twinlyst-paths: " + dir +
                       ".twinlyst-paths.4000000000.1.0: left by an earlier run that was stopped; "
                       "look at it, then remove it\ntwinlyst-paths: " +
                       dir +
                       ".twinlyst-paths.4000000000.2.0: removed, a temporary link an earlier run "
                       "left\ntwinlyst-paths: removed 1 file, 6 bytes freed\n");
  EXPECT_EQ(tree.Read("sub/.twinlyst-paths.4000000000.1.0"), "old copy\n");
  EXPECT_FALSE(fs::exists(tree.Host("sub/.twinlyst-paths.4000000000.2.0")));
  EXPECT_EQ(tree.Read("a.txt"), "alpha\n");
}

// Block cloning, where a drive has it (ReFS, Dev Drive): the copy's clusters become the kept
// file's, its bytes the same. Wine's drives are Linux directories and clone nothing.
TEST_F(WindowsCompanion, DedupeClonesTheKeptFilesBlocksWhereTheDriveCan) {
  tree.File("a.txt", std::string(100000, 'a'));
  tree.File("b.txt", std::string(100000, 'a'));
  WriteAll(tree.Host("report.txt"), ReportOf({{"a.txt", "b.txt"}}));
  RunResult r = Paths({"--dedupe", "report.txt"});
  if (r.Err.find("its file system cannot share extents") != std::string::npos) {
    GTEST_SKIP() << "no drive of wine clones blocks (ReFS, Dev Drive): only the refusal is shown";
  }
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, Acts("a.txt", {"b.txt"}, "deduped"));
  EXPECT_EQ(tree.Read("b.txt"), std::string(100000, 'a'));
}

// A junction on the way to a copy leads to the kept file's own folder: the copy is the kept file
// by its identity, whatever its path, and is never removed.
TEST_F(WindowsCompanion, AJunctionToTheKeptFilesFolderIsNoCopy) {
  tree.File("real/a.txt", "alpha\n");
  std::string made = "cd '" + tree.Root() + "' && '" + RunnerPath() +
                     "' cmd /c mklink /j junction real >/dev/null 2>&1";
  if (std::system(made.c_str()) != 0 || !fs::exists(tree.Host("junction/a.txt"))) {
    GTEST_SKIP() << "wine makes no junctions (mklink /j)";
  }
  WriteAll(tree.Host("report.txt"), ReportOf({{"real/a.txt", "junction/a.txt"}}));
  RunResult r = Paths({"--remove", "report.txt"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(tree.Read("real/a.txt"), "alpha\n");
}

// Wine hands an interrupt of Linux to the console's handlers, as Windows hands Ctrl-C: the act
// under way is finished (or not begun), the groups after it are left alone, the counts are
// written, and the run ends as a program Ctrl-C ended (0xC000013A, of which wine keeps 0x3A).
TEST_F(WindowsCompanion, AnInterruptEndsTheRunAfterTheActUnderWay) {
  const std::string big(64 << 20, 'x');
  tree.File("a.bin", big);
  tree.File("b.bin", big);
  tree.File("c.txt", "alpha\n");
  tree.File("d.txt", "alpha\n");
  WriteAll(tree.Host("report.txt"), ReportOf({{"a.bin", "b.bin"}, {"c.txt", "d.txt"}}));
  RunOptions options = Options();
  options.Executable = CompanionPath();
  Child child({"--remove", "--verify", "report.txt"}, options);
  ASSERT_TRUE(WaitUntil(child, [&] { return DescriptorOf(child.Pid(), tree.Host("b.bin")) >= 0; }));
  ASSERT_EQ(kill(child.Pid(), SIGINT), 0);
  RunResult r = child.Wait();
  EXPECT_EQ(r.Status, 0x3A);
  bool removed = !fs::exists(tree.Host("b.bin"));
  EXPECT_EQ(r.Out, removed ? Acts("a.bin", {"b.bin"}, "removed") : "");
  EXPECT_EQ(r.Err,
            "twinlyst-paths: stopped by a signal, after the act under way was finished\n"
            "twinlyst-paths: removed " +
                std::string(removed ? "1 file, 67108864 bytes" : "0 files, 0 bytes") + " freed\n");
  EXPECT_EQ(tree.Read("a.bin").size(), big.size());
  EXPECT_EQ(tree.Read("d.txt"), "alpha\n");
}

// A reader that has gone ends the run with the reason, before any act it could not see where
// Windows tells (its pipes fail a peek); wine's pipes of Linux tell only the first write after
// it, so there at most one act comes before the end.
TEST_F(WindowsCompanion, AReaderThatHasGoneEndsTheRunWithTheReason) {
  Groups groups;
  for (const char* n : {"1", "2", "3", "4"}) {
    tree.File(std::string("a") + n, n);
    tree.File(std::string("b") + n, n);
    groups.push_back({std::string("a") + n, std::string("b") + n});
  }
  WriteAll(tree.Host("report.txt"), ReportOf(groups));
  TempTree io;
  std::string line = "cd '" + tree.Root() + "' && LC_ALL=C.UTF-8 '" + RunnerPath() + "' '" +
                     CompanionPath() + "' --remove report.txt 2>'" + io.Host("err") +
                     "' | true; echo ${PIPESTATUS[0]} >'" + io.Host("status") + "'";
  WriteAll(io.Host("run.sh"), line + "\n");
  ASSERT_EQ(std::system(("bash '" + io.Host("run.sh") + "'").c_str()), 0);
  int gone = 0;
  for (const char* rel : {"b1", "b2", "b3", "b4"}) gone += fs::exists(tree.Host(rel)) ? 0 : 1;
  EXPECT_LE(gone, 1);
  EXPECT_EQ(io.Read("status"), "2\n");
  EXPECT_EQ(io.Read("err"), "twinlyst-paths: removed " +
                                std::string(gone == 1 ? "1 file, 1 byte" : "0 files, 0 bytes") +
                                " freed\ntwinlyst-paths: standard output: broken pipe: the "
                                "program reading it has gone\n");
}

// One file seen twice, in its own place and through an overlay: another volume to Windows, and
// yet the only data, told by its file ID (the inode wine gives). Neither way round is it removed
// or linked.
TEST_F(WindowsCompanion, AMirrorOfTheKeptFileOnAnotherVolumeIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "an overlay mount needs root";
  for (const char* act : {"--remove", "--link"}) {
    for (bool viewKept : {true, false}) {
      SCOPED_TRACE(std::string(act) + (viewKept ? ", the view kept" : ", the lower file kept"));
      Clear();
      tree.File("lower/m.txt", "alpha\n");
      for (const char* dir : {"upper", "work", "merged"}) tree.Dir(dir);
      ScopedMount overlay = ScopedMount::Overlay(tree.Host("lower"), tree.Host("upper"),
                                                 tree.Host("work"), tree.Host("merged"));
      ASSERT_TRUE(overlay.Mounted) << overlay.Why;
      const std::string kept = viewKept ? "merged/m.txt" : "lower/m.txt";
      const std::string copy = viewKept ? "lower/m.txt" : "merged/m.txt";
      WriteAll(tree.Host("report.txt"), ReportOf({{kept, copy}}));
      RunResult r = Paths({act, "report.txt"});
      EXPECT_EQ(r.Status, 1);
      EXPECT_EQ(r.Out, "");
      EXPECT_EQ(r.Err,
                Message(3, copy, "the same file as line 2, through another mount") +
                    "twinlyst-paths: " + (act == std::string("--remove") ? "removed" : "linked") +
                    " 0 files, 0 bytes freed\ntwinlyst-paths: skipped 1 file (the kept "
                    "file seen through another mount: 1)\n");
      EXPECT_EQ(ReadAll(tree.Host("lower/m.txt")), "alpha\n");
    }
  }
}

}  // namespace
