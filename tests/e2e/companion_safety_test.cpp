// twinlyst-paths leaving alone what it must not act on: mirrors of the kept file through other
// mounts, empty files, the report itself, copies outside --only-under, links that would take
// attributes away, and acting on every listed name of a copy; what a dry run plans; what a
// stopped earlier run left; hand-edited reports; standard output that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/companion_acts.h"

namespace {

using namespace acts;

const std::string a = "keep/a.txt", c = "deep/longer/c.txt", b = "b.txt", e = "mid/e.txt";

std::string Removed(int files, int bytes) {
  return "twinlyst-paths: removed " + std::to_string(files) +
         (files == 1 ? " file, " : " files, ") + std::to_string(bytes) +
         (bytes == 1 ? " byte" : " bytes") + " freed\n";
}

TEST_F(CompanionActs, EmptyFilesTheReportItselfAndOnlyUnder) {
  auto empties = [&] {
    tree.File("e1.txt", "");
    tree.File("e2.txt", "");
  };
  auto backup = [&] {
    tree.File("backup/a.txt", Alpha);
    tree.File("backup/f.txt", Alpha);
  };
  const std::string outside = "left 1 file alone (outside every --only-under directory: 1)\n";
  const std::vector<ActCase> cases = {
      {"empty files are left alone",
       empties,
       {{"e1.txt", "e2.txt"}},
       {"--remove"},
       0,
       "",
       Removed(0, 0) + "twinlyst-paths: left 1 file alone (empty, which --empty acts on: 1)\n",
       {{"e1.txt", Own}, {"e2.txt", Own}}},
      {"unless --empty is given",
       empties,
       {{"e1.txt", "e2.txt"}},
       {"--remove", "--empty"},
       0,
       Acts("e1.txt", {"e2.txt"}, "removed"),
       Removed(1, 0),
       {{"e1.txt", Own}, {"e2.txt", Gone}}},
      {"the report itself is never acted on, nor kept",
       empties,
       {{"report.txt", "e1.txt", "e2.txt"}},
       {"--remove", "--empty"},
       0,
       Acts("e1.txt", {"e2.txt"}, "removed"),
       Message(2, "report.txt", "the report being read, never acted on") + Removed(1, 0),
       {{"report.txt", Own}, {"e1.txt", Own}, {"e2.txt", Gone}}},
      {"only copies below --only-under go, and the file kept lies outside",
       backup,
       {{"backup/a.txt", a, b}},
       {"--remove", "--only-under=backup"},
       0,
       Acts(a, {"backup/a.txt"}, "removed"),
       Removed(1, 6) + "twinlyst-paths: " + outside,
       {{"backup/a.txt", Gone}, {a, Own}, {b, Own}}},
      {"a group wholly below --only-under is left alone",
       backup,
       {{"backup/a.txt", "backup/f.txt"}},
       {"--link", "--only-under", "backup"},
       0,
       "",
       "twinlyst-paths: linked 0 files, 0 bytes freed\n"
       "twinlyst-paths: left 2 files alone (whole group below --only-under: 2)\n",
       {{"backup/a.txt", Own}, {"backup/f.txt", Own}}},
  };
  RunCases(cases);
}

// A copy is a file: every name of it that the report lists goes, and its bytes are freed only
// when no name is left, which the tally says.
TEST_F(CompanionActs, EveryListedNameOfACopyGoes) {
  auto linked = [&](const char* name) {
    return [this, name] { fs::create_hard_link(tree.Host(b), tree.Host(name)); };
  };
  const std::vector<ActCase> cases = {
      {"two names of one copy, removed",
       linked("b2.txt"),
       {{a, b, "b2.txt"}},
       {"--remove"},
       0,
       Acts(a, {b, "b2.txt"}, "removed"),
       Removed(2, 6),
       {{a, Own}, {b, Gone}, {"b2.txt", Gone}}},
      {"two names of one copy, linked",
       linked("b2.txt"),
       {{a, b, "b2.txt"}},
       {"--link"},
       0,
       Acts(a, {b, "b2.txt"}, "linked"),
       "twinlyst-paths: linked 2 files, 6 bytes freed\n",
       {{a, Own}, {b, SameAs(a)}, {"b2.txt", SameAs(a)}}},
      {"a dry run says the same",
       linked("b2.txt"),
       {{a, b, "b2.txt"}},
       {"--remove", "-n"},
       0,
       Acts(a, {b, "b2.txt"}, "would remove", true),
       "twinlyst-paths: would remove 2 files, freeing 6 bytes\n",
       {{a, Own}, {b, Own}, {"b2.txt", Own}}},
      {"a name outside the report keeps the data",
       linked("outside.txt"),
       {{a, b}},
       {"--remove"},
       0,
       Acts(a, {b}, "removed"),
       Removed(1, 0) +
           "twinlyst-paths: 1 file still has a name outside the report that holds the data\n",
       {{a, Own}, {b, Gone}, {"outside.txt", Own}}},
  };
  RunCases(cases);
}

// Two reports in one name a pair twice, the other way round: the dry run plans with its first
// act in mind, and says what the real run then does.
TEST_F(CompanionActs, ADryRunPlansWithTheActsBeforeIt) {
  const std::string after =
      "twinlyst-paths: report.txt:5: " + Path(b) + ": gone\n" + Message(6, a, "no copy left");
  RunCases({{"the dry run",
             nullptr,
             {{a, b}, {b, a}},
             {"--remove", "-n"},
             1,
             Acts(a, {b}, "would remove", true),
             after + "twinlyst-paths: would remove 1 file, freeing 6 bytes\n",
             {{a, Own}, {b, Own}}},
            {"the real run",
             nullptr,
             {{a, b}, {b, a}},
             {"--remove"},
             1,
             Acts(a, {b}, "removed"),
             after + Removed(1, 6),
             {{a, Own}, {b, Gone}}}});
}

// A link takes the copy's extended attributes (ACLs among them) away, so it needs the kept
// file's; the user may lift that, by the new name or the old.
TEST_F(CompanionActs, ALinkKeepsExtendedAttributes) {
  if (setxattr(tree.Host(b).c_str(), "user.probe", "x", 1, 0) != 0) {
    GTEST_SKIP() << "the temporary directory's file system has no user attributes: "
                 << std::strerror(errno);
  }
  auto note = [&] { ASSERT_EQ(setxattr(tree.Host(b).c_str(), "user.note", "mine", 4, 0), 0); };
  const std::string other = "other extended attributes or ACL than the kept file";
  const std::vector<ActCase> cases = {
      {"a copy with an attribute of its own is not linked",
       note,
       {{a, b}},
       {"--link"},
       1,
       "",
       Message(3, b, other) + "twinlyst-paths: linked 0 files, 0 bytes freed\n" +
           "twinlyst-paths: skipped 1 file (" + other + ": 1)\n",
       {{a, Own}, {b, Own}}},
      {"unless a mix is allowed",
       note,
       {{a, b}},
       {"--link", "--allow-metadata-mix"},
       0,
       Acts(a, {b}, "linked"),
       "twinlyst-paths: linked 1 file, 6 bytes freed\n",
       {{a, Own}, {b, SameAs(a)}}},
      {"by its old name too",
       note,
       {{a, b}},
       {"--link", "--allow-owner-mix"},
       0,
       Acts(a, {b}, "linked"),
       "twinlyst-paths: linked 1 file, 6 bytes freed\n",
       {{a, Own}, {b, SameAs(a)}}},
      {"a removal takes nothing away",
       note,
       {{a, b}},
       {"--remove"},
       0,
       Acts(a, {b}, "removed"),
       Removed(1, 6),
       {{a, Own}, {b, Gone}}},
  };
  RunCases(cases);
}

// A run stopped between its calls left a temporary name: one that is still a link of the kept
// file goes, and any other is named and left.
TEST_F(CompanionActs, WhatAStoppedRunLeftIsTidiedOrNamed) {
  const std::string link = ".twinlyst-paths.4194001.1.0", other = ".twinlyst-paths.4194002.1.0";
  RunCases(
      {{"leftovers beside the copy",
        [&] {
          fs::create_hard_link(tree.Host(a), tree.Host(link));
          tree.File(other, "an old copy\n");
        },
        {{a, b}},
        {"--remove"},
        0,
        Acts(a, {b}, "removed"),
        "twinlyst-paths: " + tree.Host(link) + ": removed, a temporary link an earlier run left\n" +
            "twinlyst-paths: " + tree.Host(other) +
            ": left by an earlier run that was stopped; look at it, then remove it\n" +
            Removed(1, 6),
        {{a, Own}, {b, Gone}, {link, Gone}, {other, Own}}}});
}

// A copy another program holds open may be written at any moment: it is in use, and left.
TEST_F(CompanionActs, ACopyHeldOpenElsewhereIsInUse) {
  const std::string inUse = "in use: another program holds it open";
  for (const char* act : {"--remove", "--link"}) {
    SCOPED_TRACE(act);
    int fd = -1;
    RunCases(
        {{"held open",
          [&] { fd = open(tree.Host(b).c_str(), O_RDONLY | O_CLOEXEC); },
          {{a, b}},
          {act},
          1,
          "",
          Message(3, b, inUse) +
              "twinlyst-paths: " + (act == std::string("--remove") ? "removed" : "linked") +
              " 0 files, 0 bytes freed\n" + "twinlyst-paths: skipped 1 file (" + inUse + ": 1)\n",
          {{a, Own}, {b, Own}}}});
    close(fd);
  }
}

// A report as a hand leaves it: a byte-order mark, empty lines between groups, a Ctrl-Z at its
// end; what is damaged is refused still.
TEST_F(CompanionActs, HandEditedReportsAreRead) {
  const std::string body = "#1\r\n1) " + Path(a) + "\r\n2) " + Path(b) + "\r\n\r\n\r\n#2\r\n1) " +
                           Path("x.bin") + "\r\n2) " + Path("y.bin") + "\r\n";
  const std::string listed = tree.Host(a) + "\n" + tree.Host(b) + "\n\n" + tree.Host("x.bin") +
                             "\n" + tree.Host("y.bin") + "\n\n";
  const struct {
    std::string Name, Report;
    int Status;
    std::string Out, Err;
  } cases[] = {
      {"mark, empty lines, Ctrl-Z", "\xEF\xBB\xBF" + body + "\x1A", 0, listed, ""},
      {"a Ctrl-Z right after the last path", body.substr(0, body.size() - 2) + "\x1Atrailing", 0,
       listed, ""},
      {"a mark further on is damage", body + "\xEF\xBB\xBF#3\r\n", 2, "",
       "twinlyst-paths: report.txt:9: neither a group line \"#N\" nor a path line \"N) path\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteAll(tree.Host("report.txt"), c.Report);
    RunResult r = Paths({"report.txt"});
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Out, c.Out);
    EXPECT_EQ(r.Err, c.Err);
  }
}

// Runs twinlyst-paths in the tree's root with standard output made by out (in the child), and
// gives its status and standard error.
RunResult RunWithOutput(const std::vector<std::string>& args, const std::string& root,
                        const std::function<void()>& out) {
  std::string errPath = root + "/.err";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(root.c_str()) != 0 || !freopen(errPath.c_str(), "w", stderr)) _exit(126);
    out();
    std::vector<char*> argv{const_cast<char*>(CompanionPath().c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult r;
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.Err = ReadAll(errPath);
  unlink(errPath.c_str());
  return r;
}

// A standard output that cannot take the acts' lines stops the run before its first act, with
// the reason, whatever the host's own error would say.
TEST_F(CompanionActs, NoActWithoutAPlaceForItsLine) {
  WriteAll(tree.Host("report.txt"), ReportOf({{a, b}}));
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  close(pipeEnds[0]);
  const struct {
    std::string Name;
    std::function<void()> Out;
    std::string Why;
  } cases[] = {
      {"a pipe whose reader has gone", [&] { dup2(pipeEnds[1], 1); },
       "broken pipe: the program reading it has gone"},
      {"a full disk", [] { freopen("/dev/full", "w", stdout); }, "disk full"},
      {"closed", [] { close(1); }, "closed, or open for reading only"},
      {"open for reading only", [] { freopen("/dev/null", "r", stdout); },
       "closed, or open for reading only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    RunResult r = RunWithOutput({"--remove", "report.txt"}, tree.Root(), c.Out);
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Err, "twinlyst-paths: standard output: " + c.Why + "\n");
    EXPECT_EQ(tree.Read(b), Alpha);
  }
  close(pipeEnds[1]);
}

// An interrupt in the middle of the acts ends the run after the act under way, with its counts,
// by the signal itself: every copy is either removed and named on standard output, or there.
TEST_F(CompanionActs, AnInterruptEndsTheRunBetweenActs) {
  std::vector<std::string> group = {a};
  for (int i = 0; i < 400; ++i) {
    group.push_back("many/" + std::to_string(i) + ".txt");
    tree.File(group.back(), Alpha);
  }
  WriteAll(tree.Host("report.txt"), ReportOf({group}));
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  std::string errPath = tree.Host("err.txt");
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(tree.Root().c_str()) != 0 || dup2(out[1], 1) < 0 ||
        !freopen(errPath.c_str(), "w", stderr)) {
      _exit(126);
    }
    execl(CompanionPath().c_str(), CompanionPath().c_str(), "--remove", "--verify", "report.txt",
          nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string written;
  char buffer[4096];
  ssize_t n = 0;
  // The second line is the first copy removed: the acts are under way.
  while (std::count(written.begin(), written.end(), '\n') < 2 &&
         (n = read(out[0], buffer, sizeof buffer)) > 0) {
    written.append(buffer, static_cast<std::size_t>(n));
  }
  kill(pid, SIGINT);
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) written.append(buffer, n);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  long removed = std::count(written.begin(), written.end(), '\n') - 1;
  EXPECT_GE(removed, 1);
  EXPECT_LT(removed, 400);
  EXPECT_EQ(ReadAll(errPath),
            "twinlyst-paths: stopped by a signal, after the act under way was finished\n" +
                Removed(static_cast<int>(removed), static_cast<int>(removed) * 6));
  long left = 0;
  for (std::size_t i = 1; i < group.size(); ++i) {
    bool named = written.find(tree.Host(group[i]) + "\n") != std::string::npos;
    EXPECT_EQ(Inode(group[i]) == 0, named) << group[i];
    left += named ? 0 : 1;
  }
  EXPECT_EQ(left, 400 - removed);
  for (const auto& entry : fs::directory_iterator(tree.Host("many"))) {
    EXPECT_EQ(entry.path().filename().string().rfind(".twinlyst", 0), std::string::npos);
  }
}

// The mirror file system's executable; empty when libfuse3 was not there to build it.
#ifdef TWINLYST_MIRROR_FS
const char* const MirrorFs = TWINLYST_MIRROR_FS;
#else
const char* const MirrorFs = "";
#endif

// The mirror file system over a source directory, in a process of its own; unmounted and ended
// when the test ends.
class MirrorMount {
 public:
  MirrorMount(const std::string& source, const std::string& on) : on_(on) {
    if (geteuid() != 0) {
      Why = "FUSE mounts here need root";
      return;
    }
    if (*MirrorFs == '\0') {
      Why = "no libfuse3 to build the mirror file system with";
      return;
    }
    struct stat before;
    stat(on.c_str(), &before);
    const pid_t test = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != test) _exit(126);
      execl(MirrorFs, MirrorFs, source.c_str(), on.c_str(), "-f", nullptr);
      _exit(127);
    }
    for (int i = 0; i < 200 && !Mounted; ++i) {
      struct stat now;
      Mounted = stat(on.c_str(), &now) == 0 && now.st_dev != before.st_dev;
      if (!Mounted) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!Mounted) Why = "the mirror file system did not come up";
  }
  ~MirrorMount() {
    if (pid_ <= 0) return;
    umount2(on_.c_str(), MNT_DETACH);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool Mounted = false;
  std::string Why;

 private:
  std::string on_;
  pid_t pid_ = -1;
};

// One file seen twice, through an overlay or a FUSE pass-through that numbers its inodes itself:
// on another device, and yet the only data. Neither way round is it removed or linked.
TEST_F(CompanionActs, AMirrorOfTheKeptFileIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "overlay and FUSE mounts need root";
  const std::string skipped = "the kept file seen through another mount";
  auto mirrorCases = [&](const std::string& lower, const std::string& view) {
    std::vector<ActCase> cases;
    for (const char* act : {"--remove", "--link"}) {
      for (bool viewKept : {true, false}) {
        const std::string kept = viewKept ? view : lower, copy = viewKept ? lower : view;
        cases.push_back(
            {std::string(act) + (viewKept ? ", the view kept" : ", the lower file kept"),
             nullptr,
             {{kept, copy}},
             {act},
             1,
             "",
             Message(3, copy, "the same file as line 2, through another mount") +
                 "twinlyst-paths: " + (act == std::string("--remove") ? "removed" : "linked") +
                 " 0 files, 0 bytes freed\n" + "twinlyst-paths: skipped 1 file (" + skipped +
                 ": 1)\n",
             {}});
      }
    }
    return cases;
  };
  for (const auto& [name, view] :
       {std::pair<std::string, std::string>{"overlay", "merged/m.txt"}, {"FUSE", "view/m.txt"}}) {
    SCOPED_TRACE(name);
    for (ActCase c : mirrorCases("lower/m.txt", view)) {
      SCOPED_TRACE(c.Name);
      for (const auto& entry : fs::directory_iterator(tree.Root())) fs::remove_all(entry.path());
      tree.File("lower/m.txt", Alpha);
      for (const char* dir : {"upper", "work", "merged", "view"}) tree.Dir(dir);
      ScopedMount overlay = ScopedMount::Overlay(tree.Host("lower"), tree.Host("upper"),
                                                 tree.Host("work"), tree.Host("merged"));
      MirrorMount fuse(tree.Host("lower"), tree.Host("view"));
      if (name == "overlay") {
        ASSERT_TRUE(overlay.Mounted) << overlay.Why;
      }
      if (name == "FUSE" && !fuse.Mounted) {
        GTEST_SKIP() << fuse.Why;
      }
      WriteAll(tree.Host("report.txt"), ReportOf(c.Report));
      RunResult r = Paths({c.Args[0], "report.txt"});
      EXPECT_EQ(r.Status, c.Status);
      EXPECT_EQ(r.Out, c.Out);
      EXPECT_EQ(r.Err, c.Err);
      EXPECT_EQ(ReadAll(tree.Host("lower/m.txt")), Alpha);
      EXPECT_EQ(ReadAll(tree.Host(view)), Alpha);
    }
  }
}

}  // namespace
