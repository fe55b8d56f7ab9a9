// twinlyst-paths run on reports of fixture trees whose files changed, moved or stayed since.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;

// The fixture's groups of equal files, as the walk meets them; names with capitals, blanks, a
// quote, a tab and bytes over 0x7F (0xFF is no UTF-8).
const char* const Report1[] = {"backup/caf\xc3\xa9 \xff.txt", "My Docs/Report \"Final\".txt"};
const char* const Report2[] = {"backup/pics/img\t01.jpg", "Pics/IMG\t01.JPG"};
const char* const Notes[] = {"notes/a.txt", "notes/b.txt", "notes/c.txt", "notes/d.txt"};
const char* const Pair[] = {"pair/x.bin", "pair/y.bin"};

class Companion : public TreeTest {
 protected:
  // The files as they were when the report was made.
  void MakeTree() {
    for (const char* rel : Report1) tree.File(rel, "report");
    for (const char* rel : Report2) tree.File(rel, "photo");
    for (const char* rel : Notes) tree.File(rel, "note");
    for (const char* rel : Pair) tree.File(rel, "xy");
  }

  // The report of the fixture, written as twinlyst writes it: lower-case DOS paths.
  std::string FixtureReport() const {
    std::vector<std::string> lines;
    int group = 0;
    auto add = [&](const auto& rels) {
      lines.push_back("#" + std::to_string(++group));
      int item = 0;
      for (const char* rel : rels) lines.push_back(std::to_string(++item) + ") " + Path(rel));
    };
    add(Report1);
    add(Report2);
    add(Notes);
    add(Pair);
    return CrLf(lines);
  }

  // The host paths of rels, each followed by end, and one end more after the group.
  std::string Group(const std::vector<std::string>& rels, char end = '\n') const {
    std::string text;
    for (const auto& rel : rels) text += tree.Host(rel) + end;
    return text + end;
  }

  // One message line about a report line's file.
  std::string Message(const std::string& label, int line, const std::string& path,
                      const std::string& why) const {
    return "twinlyst-paths: " + label + ":" + std::to_string(line) + ": " + path + ": " + why +
           "\n";
  }

  // Runs twinlyst-paths in the tree's root, with in as its standard input.
  RunResult Paths(const std::vector<std::string>& args, const std::string& in = "") const {
    RunOptions options = InRoot();
    options.Stdin = in;
    return RunCompanion(args, options);
  }

  // Runs each case and compares its status, output and messages with the case's.
  template <typename Cases>
  void ExpectEach(const Cases& cases) const {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name);
      RunResult r = Paths(c.Args, c.Stdin);
      EXPECT_EQ(r.Status, c.Status);
      EXPECT_EQ(r.Out, c.Out);
      EXPECT_EQ(r.Err, c.Err);
    }
  }

  // Runs twinlyst-paths on the report named operand, with report as its standard input; when
  // fifo is named, report is written into it once the program has opened it.
  RunResult PathsOf(const std::string& operand, const std::string& report,
                    const std::string& fifo = "") const {
    RunOptions options = InRoot();
    options.Stdin = report;
    options.Executable = CompanionPath();
    options.Native = true;
    Child child({operand}, options);
    int writer = -1;
    // Without a reader a non-blocking open for writing fails, so success means the program has
    // opened its end.
    if (!fifo.empty() && WaitUntil(child, [&] {
          writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          return writer >= 0;
        })) {
      EXPECT_EQ(fcntl(writer, F_SETFL, 0), 0);
      EXPECT_EQ(write(writer, report.data(), report.size()), static_cast<ssize_t>(report.size()));
      close(writer);
    }
    return child.Wait();
  }
};

struct Case {
  std::string Name;
  std::vector<std::string> Args;
  std::string Stdin;
  int Status;
  std::string Out;
  std::string Err;
};

// Every file of the report was there and alike when it was made; since then notes/b.txt was
// removed and notes/d.txt and pair/y.bin were changed.
TEST_F(Companion, MapsVerifiesAndFormatsTheReportsGroups) {
  MakeTree();
  WriteAll(tree.Host("report.txt"), FixtureReport());
  fs::remove(tree.Host("notes/b.txt"));
  tree.File("notes/d.txt", "note, changed");
  tree.File("pair/y.bin", "yx");

  const std::string file = "report.txt";
  const std::string in = "(standard input)";
  const std::string groups12 = Group({Report1[0], Report1[1]}) + Group({Report2[0], Report2[1]});
  const std::string gone = Message(file, 9, Path("notes/b.txt"), "gone");
  const std::string verifyErr = gone + Message(file, 11, tree.Host("notes/d.txt"), "changed") +
                                Message(file, 14, tree.Host("pair/y.bin"), "changed") +
                                Message(file, 13, tree.Host("pair/x.bin"), "no copy left");
  const std::string mapped =
      groups12 + Group({"notes/a.txt", "notes/c.txt", "notes/d.txt"}) + Group({Pair[0], Pair[1]});
  const std::string json =
      "[\n"
      "  [\"" +
      tree.Root() + "/backup/caf\xc3\xa9 \\udcff.txt\", \"" + tree.Root() +
      "/My Docs/Report \\\"Final\\\".txt\"],\n"
      "  [\"" +
      tree.Root() + "/backup/pics/img\\t01.jpg\", \"" + tree.Root() +
      "/Pics/IMG\\t01.JPG\"],\n"
      "  [\"" +
      tree.Root() + "/notes/a.txt\", \"" + tree.Root() +
      "/notes/c.txt\"]\n"
      "]\n";
  const std::string lf = [&] {
    std::string text = FixtureReport();
    for (std::size_t at; (at = text.find("\r\n")) != text.npos;) text.erase(at, 1);
    return text;
  }();
  const std::string usage = "Try 'twinlyst-paths --help' for more information.\n";
  const std::string badLine = "neither a group line \"#N\" nor a path line \"N) path\"";

  const std::vector<Case> cases = {
      {"lines", {file}, "", 1, mapped, gone},
      {"verify",
       {"--verify", file},
       "",
       1,
       groups12 + Group({"notes/a.txt", "notes/c.txt"}),
       verifyErr},
      {"null and verify, clustered",
       {"-0c", file},
       "",
       1,
       Group({Report1[0], Report1[1]}, '\0') + Group({Report2[0], Report2[1]}, '\0') +
           Group({"notes/a.txt", "notes/c.txt"}, '\0'),
       verifyErr},
      {"json and an abbreviated verify", {file, "--json", "--verif"}, "", 1, json, verifyErr},
      {"standard input",
       {},
       FixtureReport(),
       1,
       mapped,
       Message(in, 9, Path("notes/b.txt"), "gone")},
      {"standard input as -, LF line ends",
       {"--", "-"},
       lf,
       1,
       mapped,
       Message(in, 9, Path("notes/b.txt"), "gone")},
      {"json of nothing", {"-j"}, "", 0, "[]\n", ""},
      {"a path twice in a group",
       {},
       CrLf({"#1", "1) " + Path(Pair[0]), "2) " + tree.Dos(Pair[0]), "3) " + Path(Pair[1])}),
       0,
       Group({Pair[0], Pair[1]}),
       Message(in, 3, tree.Host(Pair[0]), "the same file as line 2")},
      {"malformed line",
       {},
       CrLf({"#1", "1) " + Path(Pair[0]), "2) x"}),
       2,
       "",
       "twinlyst-paths: (standard input):3: path does not start with a drive and a backslash\n"},
      {"no group line",
       {},
       CrLf({"1) " + Path(Pair[0])}),
       2,
       "",
       "twinlyst-paths: (standard input):1: path line before the first group line\n"},
      {"not a report line",
       {},
       CrLf({"#1", "1) " + Path(Pair[0]), "#2 "}),
       2,
       "",
       "twinlyst-paths: (standard input):3: " + badLine + "\n"},
      {"cut short",
       {},
       CrLf({"#1", "1) " + Path(Pair[0])}) + "2) c:\\pa",
       2,
       "",
       "twinlyst-paths: (standard input):3: the last line has no line end; the report is cut "
       "short\n"},
      {"missing report",
       {"nothing.txt"},
       "",
       2,
       "",
       "twinlyst-paths: nothing.txt: cannot open: no such file\n"},
      {"a directory as the report",
       {"notes"},
       "",
       2,
       "",
       "twinlyst-paths: notes: cannot open: access denied\n"},
      {"unknown option",
       {"--jsn"},
       "",
       2,
       "",
       "twinlyst-paths: unrecognized option '--jsn'\n" + usage},
      {"two reports",
       {file, file},
       "",
       2,
       "",
       "twinlyst-paths: extra operand 'report.txt'\n" + usage},
  };
  ExpectEach(cases);
}

// What twinlyst reports of a tree, twinlyst-paths turns into that tree's own host paths.
TEST_F(Companion, RoundTripGivesTheFixturesHostPaths) {
  MakeTree();
  RunResult report = RunTwinlyst({"-v2", tree.Dos("", true) + "\\*.*"}, InRoot());
  ASSERT_EQ(report.Status, 0);
  RunResult r = Paths({}, report.Out);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, Group({Report1[0], Report1[1]}) + Group({Report2[0], Report2[1]}) +
                       Group({Notes[0], Notes[1], Notes[2], Notes[3]}) + Group({Pair[0], Pair[1]}));
  EXPECT_EQ(r.Err, "");
}

// The view resolves every component from its parent's descriptor and never follows a link: a
// directory reached through a link and a link to a file are gone, whatever they point at.
TEST_F(Companion, LinksAreNeverFollowed) {
  tree.File("real/f.txt", "same");
  tree.File("real/g.txt", "same");
  tree.File("real/h.txt", "same");
  fs::create_directory_symlink("real", tree.Host("via"));
  fs::create_symlink("real/h.txt", tree.Host("link.txt"));
  WriteAll(tree.Host("report.txt"), CrLf({"#1", "1) " + Path("via/f.txt"), "2) " + Path("link.txt"),
                                          "3) " + Path("real/g.txt")}));
  RunResult r = Paths({"--verify", "report.txt"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, Message("report.txt", 2, Path("via/f.txt"), "gone") +
                       Message("report.txt", 3, Path("link.txt"), "gone") +
                       Message("report.txt", 4, tree.Host("real/g.txt"), "no copy left"));
}

// --verify keeps the files with the digest most of the group's files share, also when the one
// that changed is the first; between equally many, the first met. A file that cannot be read is
// named with the reason.
TEST_F(Companion, VerifyKeepsTheDigestMostFilesShare) {
  tree.File("m/a", "changed");
  tree.File("m/b", "kept");
  tree.File("m/c", "kept");
  tree.File("m/d", "other");
  tree.File("m/a2", "changed");
  auto report = [&](const std::vector<std::string>& rels) {
    std::vector<std::string> lines{"#1"};
    for (const std::string& rel : rels) {
      lines.push_back(std::to_string(lines.size()) + ") " + Path(rel));
    }
    return CrLf(lines);
  };
  const std::string in = "(standard input)";
  const std::vector<Case> cases = {
      {"the first file changed",
       {"--verify"},
       report({"m/a", "m/b", "m/c"}),
       1,
       Group({"m/b", "m/c"}),
       Message(in, 2, tree.Host("m/a"), "changed")},
      {"the last file changed",
       {"--verify"},
       report({"m/b", "m/c", "m/a"}),
       1,
       Group({"m/b", "m/c"}),
       Message(in, 4, tree.Host("m/a"), "changed")},
      {"two against two: the first met",
       {"--verify"},
       report({"m/a", "m/b", "m/c", "m/a2"}),
       1,
       Group({"m/a", "m/a2"}),
       Message(in, 3, tree.Host("m/b"), "changed") + Message(in, 4, tree.Host("m/c"), "changed")},
      {"one against one: the first met",
       {"--verify"},
       report({"m/d", "m/b"}),
       1,
       "",
       Message(in, 3, tree.Host("m/b"), "changed") +
           Message(in, 2, tree.Host("m/d"), "no copy left")},
  };
  ExpectEach(cases);
}

// A file whose read fails is unreadable, with the host's reason: a process's memory at address 0
// (a regular file of size 0 whose first read fails), and a file its user may not read.
TEST_F(Companion, VerifyNamesWhatCannotBeReadWithTheReason) {
  tree.File("u/a", "same");
  tree.File("u/b", "same");
  tree.File("u/locked", "same");
  fs::permissions(tree.Host("u/locked"), fs::perms::none);
  pid_t idle = fork();
  if (idle == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(idle, 0);
  const std::string mem = "/proc/" + std::to_string(idle) + "/mem";
  const std::string report =
      CrLf({"#1", "1) " + Path("u/a"), "2) c:\\proc\\" + std::to_string(idle) + "\\mem",
            "3) " + Path("u/b")});
  RunResult r = Paths({"--verify"}, report);
  kill(idle, SIGKILL);
  waitpid(idle, nullptr, 0);
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, Group({"u/a", "u/b"}));
  EXPECT_EQ(r.Err, Message("(standard input)", 3, mem, "unreadable (input/output error)"));

  RunOptions options = InRoot();
  TempTree bin;
  std::string why = AsNobodyWhenRoot(options, bin, CompanionPath(), tree);
  if (!why.empty()) GTEST_SKIP() << why;
  for (const std::string& dir : {tree.Root(), tree.Host("u")}) {
    fs::permissions(dir, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  }
  options.Executable = options.Executable.empty() ? CompanionPath() : options.Executable;
  options.Native = true;
  options.Stdin = CrLf({"#1", "1) " + Path("u/a"), "2) " + Path("u/locked"), "3) " + Path("u/b")});
  RunResult locked = Child({"--verify"}, options).Wait();
  if (locked.Status == 125) GTEST_SKIP() << "nobody cannot reach the temporary directory";
  EXPECT_EQ(locked.Status, 1);
  EXPECT_EQ(locked.Out, Group({"u/a", "u/b"}));
  EXPECT_EQ(locked.Err,
            Message("(standard input)", 3, tree.Host("u/locked"), "unreadable (access denied)"));
}

// The report operand is the user's own host path, opened as the shell hands it over: through a
// link, a FIFO, a pipe's /dev/fd name (what <(...) gives) or /dev/stdin.
TEST_F(Companion, ReportOperandIsOpenedAsTheHostNamesIt) {
  for (const char* rel : Pair) tree.File(rel, "xy");
  const std::string report = CrLf({"#1", "1) " + Path(Pair[0]), "2) " + Path(Pair[1])});
  tree.File("reports/report.txt", report);
  fs::create_directory_symlink("reports", tree.Host("via"));
  fs::create_symlink("reports/report.txt", tree.Host("link.txt"));
  ASSERT_EQ(mkfifo(tree.Host("fifo").c_str(), 0644), 0);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  ASSERT_EQ(write(pipeEnds[1], report.data(), report.size()), static_cast<ssize_t>(report.size()));
  close(pipeEnds[1]);

  const struct {
    std::string Operand;
    std::string Fifo;
  } cases[] = {
      {"link.txt", ""},
      {"via/report.txt", ""},
      {tree.Host("fifo"), tree.Host("fifo")},
      {"/dev/fd/" + std::to_string(pipeEnds[0]), ""},
      {"/dev/stdin", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Operand);
    RunResult r = PathsOf(c.Operand, report, c.Fifo);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, Group({Pair[0], Pair[1]}));
    EXPECT_EQ(r.Err, "");
  }
  close(pipeEnds[0]);
}

// A line is judged whole: one longer than a report line can be ("2147483647) " and 255
// characters) is damaged whatever its start, and its report gives no paths at all.
TEST_F(Companion, LinesLongerThanAnyReportLineAreDamaged) {
  for (const char* rel : Pair) tree.File(rel, "xy");
  const std::string pair = CrLf({"#1", "1) " + Path(Pair[0]), "2) " + Path(Pair[1])});
  std::string longest = Path("") + "\\";
  longest += std::string(255 - longest.size(), 'n');
  const std::string tooLong =
      "twinlyst-paths: (standard input):4: line longer than any report line\n";
  const struct {
    std::string Name;
    std::string Line;  // with its line end
    int Status;
    std::string Out;
    std::string Err;
  } cases[] = {
      {"a group line of 299 digits and more", "#" + std::string(299, '9') + "junk\r\n", 2, "",
       tooLong},
      {"a path line whose cut head names the root",
       std::string(295, '0') + ") " + Path(Pair[0]) + "\r\n", 2, "", tooLong},
      {"one byte over the longest line, ended by LF", "02147483647) " + longest + "\n", 2, "",
       tooLong},
      {"the longest line, ended by CR LF", "2147483647) " + longest + "\r\n", 1,
       Group({Pair[0], Pair[1]}), Message("(standard input)", 4, longest, "gone")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    RunResult r = Paths({}, pair + c.Line);
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Out, c.Out);
    EXPECT_EQ(r.Err, c.Err);
  }
}

// A folder bind-mounted on another for one test, unmounted before the tree is removed, also when
// the test fails.
struct BindMount {
  BindMount(const std::string& folder, std::string on) : On(std::move(on)) {
    if (geteuid() != 0) {
      Why = "a bind mount needs root";
      return;
    }
    Mounted = mount(folder.c_str(), On.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!Mounted) Why = std::string("the bind mount failed: ") + std::strerror(errno);
  }
  ~BindMount() {
    if (Mounted) umount2(On.c_str(), MNT_DETACH);
  }
  std::string On;
  bool Mounted = false;
  std::string Why;
};

// A second path to a file the group holds already is that file, not a copy of it: it is dropped
// with and without --verify, whatever the host paths say, so that no file is ever offered as its
// own copy.
TEST_F(Companion, ASecondPathToOneFileIsNoCopyOfIt) {
  tree.File("pics/a.jpg", "photo");
  tree.File("pics/b.jpg", "photo");
  fs::create_hard_link(tree.Host("pics/a.jpg"), tree.Host("pics/hard.jpg"));
  tree.Dir("bound");
  BindMount bound(tree.Host("pics"), tree.Host("bound"));
  const struct {
    std::string Second;  // the other path to pics/a.jpg
    bool Verify;
    bool Bound;
  } cases[] = {
      {"pics/hard.jpg", false, false},
      {"pics/hard.jpg", true, false},
      {"bound/a.jpg", false, true},
      {"bound/a.jpg", true, true},
  };
  for (const auto& c : cases) {
    if (c.Bound && !bound.Mounted) continue;
    SCOPED_TRACE(c.Second + (c.Verify ? ", verified" : ""));
    std::string report = CrLf(
        {"#1", "1) " + Path("pics/a.jpg"), "2) " + Path("pics/b.jpg"), "3) " + Path(c.Second)});
    RunResult r =
        Paths(c.Verify ? std::vector<std::string>{"--verify"} : std::vector<std::string>{}, report);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, Group({"pics/a.jpg", "pics/b.jpg"}));
    EXPECT_EQ(r.Err,
              Message("(standard input)", 4, tree.Host(c.Second), "the same file as line 2"));
  }
  if (!bound.Mounted) GTEST_SKIP() << "the bind-mounted rows did not run: " << bound.Why;
}

// Only regular files are written, also without --verify, which reads no byte: a directory at a
// report's path is left out as a file that cannot be read.
TEST_F(Companion, WhatIsNoRegularFileIsLeftOut) {
  tree.File("pics/a.jpg", "photo");
  tree.File("pics/b.jpg", "photo");
  tree.Dir("pics/c.jpg");
  const struct {
    std::string Name;
    std::string Path;
    std::string Host;
  } cases[] = {
      {"a directory where the file was", Path("pics/c.jpg"), tree.Host("pics/c.jpg")},
      {"the root, by a hand-made line", "c:\\", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string report =
        CrLf({"#1", "1) " + Path("pics/a.jpg"), "2) " + Path("pics/b.jpg"), "3) " + c.Path});
    RunResult r = Paths({}, report);
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, Group({"pics/a.jpg", "pics/b.jpg"}));
    EXPECT_EQ(r.Err, Message("(standard input)", 4, c.Host, "unreadable (access denied)"));
  }
}

// The file kept of each group decides what --omit-kept writes and what --summary counts;
// --json=sizes writes each path with its size.
TEST_F(Companion, KeptFilesSummaryAndSizes) {
  MakeTree();
  WriteAll(tree.Host("report.txt"), FixtureReport());
  // The largest of its group, its first, and the newest.
  tree.File("notes/a.txt", "note!");
  timespec later[2] = {{1900000000, 0}, {1900000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, tree.Host("notes/a.txt").c_str(), later, 0), 0);
  const std::string sizes =
      "[\n"
      "  [{\"path\": \"" +
      tree.Host(Pair[0]) + "\", \"size\": 2}, {\"path\": \"" + tree.Host(Pair[1]) +
      "\", \"size\": 2}]\n"
      "]\n";
  const std::vector<Case> cases = {
      {"every path but the first",
       {"--omit-kept", "report.txt"},
       "",
       0,
       Group({Report1[1]}) + Group({Report2[1]}) + Group({Notes[1], Notes[2], Notes[3]}) +
           Group({Pair[1]}),
       ""},
      {"every path but the shortest, NUL-ended",
       {"--omit-k", "-0", "--keep=sh", "report.txt"},
       "",
       0,
       Group({Report1[1]}, '\0') + Group({Report2[0]}, '\0') +
           Group({Notes[1], Notes[2], Notes[3]}, '\0') + Group({Pair[1]}, '\0'),
       ""},
      {"what the copies take",
       {"-m", "report.txt"},
       "",
       0,
       "4 groups, 6 copies, 25 bytes in the copies\n",
       ""},
      {"what the copies but the oldest take",
       {"--summary", "--keep=oldest", "report.txt"},
       "",
       0,
       "4 groups, 6 copies, 26 bytes in the copies\n",
       ""},
      {"sizes in JSON",
       {"--json=sizes"},
       CrLf({"#1", "1) " + Path(Pair[0]), "2) " + Path(Pair[1])}),
       0,
       sizes,
       ""},
  };
  ExpectEach(cases);
}

// --summary writes the size a person reads beside the exact bytes, in the unit that keeps it
// under 1024, to a tenth rounded.
TEST_F(Companion, TheSummarysSizeReadsAsAPersonReadsIt) {
  const struct {
    std::int64_t Size;
    std::string Words;
  } cases[] = {
      {1023, "1023 bytes"},
      {1024, "1024 bytes (1.0 KiB)"},
      {280423666, "280423666 bytes (267.4 MiB)"},
      {1073689395, "1073689395 bytes (1.0 GiB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Size);
    for (const char* rel : {"big/a.bin", "big/b.bin"}) {
      tree.File(rel, "");
      ASSERT_EQ(truncate(tree.Host(rel).c_str(), c.Size), 0);
    }
    RunResult r = Paths({"-m"}, CrLf({"#1", "1) " + Path("big/a.bin"), "2) " + Path("big/b.bin")}));
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, "1 group, 1 copy, " + c.Words + " in the copies\n");
    EXPECT_EQ(r.Err, "");
  }
}

// A report names drives the host has no place for when it comes from the Windows build (and
// nothing else, when it is that build's alone), and holds twinlyst's progress and summary lines
// when a -v0 or -v1 run was redirected into it.
TEST_F(Companion, ReportsOfOtherDrivesAndWithProgressLines) {
  for (const char* rel : Pair) tree.File(rel, "xy");
  RunResult other =
      Paths({}, CrLf({"#1", "1) " + Path(Pair[0]), "2) d:\\pics\\x.jpg", "3) " + Path(Pair[1])}));
  EXPECT_EQ(other.Status, 1);
  EXPECT_EQ(other.Out, Group({Pair[0], Pair[1]}));
  EXPECT_EQ(other.Err,
            "twinlyst-paths: (standard input):3: d:\\pics\\x.jpg: drive D: does not "
            "map to this host (only C: is its root)\n");
  // A report of the Windows build alone names nothing here, and the run says so once.
  RunResult windows = Paths({"--remove"}, CrLf({"#1", "1) d:\\pics\\x.jpg", "2) e:\\x.jpg"}));
  EXPECT_EQ(windows.Status, 1);
  EXPECT_EQ(windows.Out, "");
  EXPECT_EQ(windows.Err,
            "twinlyst-paths: (standard input):2: d:\\pics\\x.jpg: drive D: does not map to this "
            "host (only C: is its root)\n"
            "twinlyst-paths: (standard input):3: e:\\x.jpg: drive E: does not map to this host "
            "(only C: is its root)\n"
            "twinlyst-paths: no path of the report names anything on this host: was it made on "
            "another one?\n"
            "twinlyst-paths: removed 0 files, 0 bytes freed\n");
  for (const char* verbosity : {"-v0", "-v1"}) {
    SCOPED_TRACE(verbosity);
    RunResult report = Run({verbosity, tree.Dos("pair") + "\\*.*"});
    ASSERT_EQ(report.Status, 0);
    std::size_t line = 1;
    for (std::size_t at = 0; report.Out.compare(at, 1, "#") == 0 ||
                             std::isdigit(static_cast<unsigned char>(report.Out[at]));
         at = report.Out.find('\n', at) + 1) {
      ++line;
    }
    RunResult r = Paths({}, report.Out);
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "twinlyst-paths: (standard input):" + std::to_string(line) +
                         ": twinlyst's progress or summary output, not a report line: write the "
                         "report with -v2, or into a file with -o\n");
  }
}

// The options' spelling, and the combinations that make no sense, the GNU way.
TEST_F(Companion, OptionsAndTheirArgumentsAreReadTheGnuWay) {
  tree.Dir("keep");
  const std::string usage = "Try 'twinlyst-paths --help' for more information.\n";
  const std::string keepWords =
      "Valid arguments are:\n  - 'first'\n  - 'oldest'\n  - 'newest'\n  - 'shortest'\n";
  const struct {
    std::vector<std::string> Args;
    std::string Err;
  } cases[] = {
      {{"--keep=z"}, "twinlyst-paths: invalid argument 'z' for '--keep'\n" + keepWords + usage},
      {{"--keep="}, "twinlyst-paths: invalid argument '' for '--keep'\n" + keepWords + usage},
      {{"--json=path", "--json=x"},
       "twinlyst-paths: invalid argument 'x' for '--json'\nValid arguments are:\n  - 'paths'\n"
       "  - 'sizes'\n" +
           usage},
      {{"--keep"}, "twinlyst-paths: option '--keep' requires an argument\n" + usage},
      {{"--k=first"}, "twinlyst-paths: option '--k' is ambiguous\n" + usage},
      {{"--null=1"}, "twinlyst-paths: option '--null' doesn't allow an argument\n" + usage},
      {{"-0x"}, "twinlyst-paths: invalid option -- 'x'\n" + usage},
      {{"--keep-under=nowhere"},
       "twinlyst-paths: --keep-under: 'nowhere': no such directory\n" + usage},
      {{"--keep-under=keep", "--remove", "--dedupe"},
       "twinlyst-paths: options '--remove' and '--dedupe' are incompatible\n" + usage},
      {{"--link", "-0"},
       "twinlyst-paths: options '--link' and '--null' are incompatible\n" + usage},
      {{"--omit-kept", "--remove"},
       "twinlyst-paths: options '--remove' and '--omit-kept' are incompatible\n" + usage},
      {{"-mj"}, "twinlyst-paths: options '--summary' and '--json' are incompatible\n" + usage},
      {{"-n"},
       "twinlyst-paths: option '--dry-run' needs '--remove', '--link' or '--dedupe'\n" + usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args.front());
    RunResult r = Paths(c.Args);
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, c.Err);
  }
}

// What a run writes to a terminal on its standard error, read from the terminal's other end.
struct TerminalRun {
  std::string Out;
  std::string Err;
  int Status = -1;
};

// Runs twinlyst-paths in dir with its standard error on a pseudo-terminal in raw mode, so that
// it reaches the test byte for byte.
TerminalRun RunOnTerminal(const std::vector<std::string>& args, const std::string& dir) {
  TerminalRun run;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  EXPECT_EQ(grantpt(master), 0);
  EXPECT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  termios raw;
  EXPECT_EQ(tcgetattr(slave, &raw), 0);
  cfmakeraw(&raw);
  EXPECT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
  std::string out = dir + "/stdout.txt";
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    if (fd < 0 || in < 0 || chdir(dir.c_str()) != 0 || dup2(fd, 1) < 0 || dup2(slave, 2) < 0 ||
        dup2(in, 0) < 0) {
      _exit(126);
    }
    std::vector<char*> argv = {const_cast<char*>(CompanionPath().c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(slave);
  char buffer[4096];
  for (;;) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, DefaultTimeLimit * 1000) <= 0) break;
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child's end is closed
    run.Err.append(buffer, static_cast<std::size_t>(n));
  }
  close(master);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.Out = ReadAll(out);
  return run;
}

// On a terminal, --verify and the acts say where they are on standard error, erased before
// every message and at the end; without one, nothing of it is written anywhere.
TEST_F(Companion, ProgressIsShownOnATerminalAlone) {
  MakeTree();
  tree.Dir("run");
  WriteAll(tree.Host("run/report.txt"), FixtureReport());
  fs::remove(tree.Host("notes/b.txt"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--verify", "report.txt"},
        std::vector<std::string>{"--remove", "-n", "report.txt"}}) {
    SCOPED_TRACE(args.front());
    RunOptions inRun;
    inRun.Cwd = tree.Host("run");
    RunResult piped = RunCompanion(args, inRun);
    TerminalRun shown = RunOnTerminal(args, tree.Host("run"));
    EXPECT_EQ(shown.Status, piped.Status);
    EXPECT_EQ(shown.Out, piped.Out);
    const std::regex progress("\r[^\r\n]*\x1b\\[K");
    EXPECT_EQ(std::regex_replace(shown.Err, progress, ""), piped.Err);
    EXPECT_NE(shown.Err.find("\rgroup 1 of 4, 0 of "), std::string::npos) << shown.Err;
    std::string last;
    for (std::sregex_iterator at(shown.Err.begin(), shown.Err.end(), progress), end; at != end;
         ++at) {
      last = at->str();
    }
    EXPECT_EQ(last, "\r\x1b[K");
    EXPECT_EQ(piped.Err.find('\r'), std::string::npos);
  }
}

}  // namespace
