// The stops end to end: every failure the run can meet ends it with the failure report on
// standard output and the error code as exit status, and Ctrl-C and Ctrl-Break end it silently.
// Limits and signals reach the child while it waits at a point the test chose: the open of a
// list file that is a FIFO, or the digest of a large sparse file, both watched through /proc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/mounts.h"

namespace {

namespace fs = std::filesystem;

// The child's address space in bytes, from /proc.
long long AddressSpace(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
  }
  return -1;
}

bool IsHexDigits(const std::string& text) {
  if (text.size() != 8) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Whether out is exactly before, then the failure report of code: "Runtime error N at $XXXXXXXX",
// the same address on a line of its own, at most 257 further address lines (standard output is a
// file), an empty line; every line ends with CR LF and the digits are upper-case hex.
::testing::AssertionResult IsStop(const std::string& out, const std::string& before, int code) {
  auto fail = [&](const std::string& why) {
    return ::testing::AssertionFailure() << why << " in \"" << out << "\"";
  };
  if (out.compare(0, before.size(), before) != 0) return fail("the text before the stop differs");
  std::vector<std::string> lines;
  std::size_t pos = before.size();
  while (pos < out.size()) {
    std::size_t end = out.find("\r\n", pos);
    if (end == std::string::npos) return fail("a line without CR LF");
    lines.push_back(out.substr(pos, end - pos));
    pos = end + 2;
  }
  std::string head = "Runtime error " + std::to_string(code) + " at $";
  if (lines.size() < 3 || lines[0].compare(0, head.size(), head) != 0) return fail("no stop line");
  std::string at = lines[0].substr(head.size());
  if (!IsHexDigits(at)) return fail("a bad address");
  if (lines[1] != "  $" + at) return fail("the second line is not the address again");
  if (!lines.back().empty()) return fail("no empty last line");
  if (lines.size() - 3 > 257) return fail("more than 257 caller lines");
  for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
    if (lines[i].compare(0, 3, "  $") != 0 || !IsHexDigits(lines[i].substr(3))) {
      return fail("a bad caller line \"" + lines[i] + "\"");
    }
  }
  return ::testing::AssertionSuccess();
}

class Faults : public TreeTest {
 protected:
  void SetUp() override {
    tree.File("data/a", "twin");
    tree.File("data/b", "twin");
  }

  // Starts the program on args, whose list file "@fifo" makes it wait in the open of that
  // FIFO; once it is there, act gets the child's pid and the FIFO's writing end, which is then
  // closed, and the run goes on.
  RunResult RunAfterFifo(const std::vector<std::string>& args,
                         const std::function<void(pid_t, int)>& act, bool oneCpu = false,
                         const std::string& engine = "", unsigned long long startSpace = 0) {
    std::string fifo = tree.Host("fifo");
    std::error_code ignored;
    fs::remove(fifo, ignored);
    if (mkfifo(fifo.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
    RunOptions options = InRoot();
    options.OneCpu = oneCpu;
    options.AddressSpace = startSpace;
    if (!engine.empty()) options.Env.push_back({"TWINLYST_MD5", engine});
    Child child(args, options);
    int writer = -1;
    // Without a reader a non-blocking open for writing fails, so success means the child has
    // opened its end and now waits for the first line.
    WaitUntil(child, [&] {
      writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      return writer >= 0;
    });
    if (writer < 0) return child.Wait();
    act(child.Pid(), writer);
    close(writer);
    return child.Wait();
  }

  // As RunAfterFifo, with a limit (a resource of the child's, set to value) applied while the
  // child waits; the FIFO is closed empty. A limit of address space is one the child starts
  // under already, far above what it uses, as a run under a limit of memory does: then its
  // threads share one heap, and the address space it holds at the cap is its own.
  RunResult RunLimitedAfterFifo(const std::vector<std::string>& args,
                                decltype(RLIMIT_NOFILE) resource,
                                const std::function<rlim_t(pid_t)>& value, bool oneCpu = false,
                                const std::string& engine = "") {
    return RunAfterFifo(
        args,
        [&](pid_t pid, int) {
          rlimit limit;
          limit.rlim_cur = limit.rlim_max = value(pid);
          limitSet = prlimit(pid, resource, &limit, nullptr) == 0;
        },
        oneCpu, engine, resource == RLIMIT_AS ? 1ull << 40 : 0);
  }

  bool limitSet = false;
};

// A read that fails ends the run by the stop, after what was written before it, and with many
// workers exactly that: no later progress line. The child's own /proc/PID/mem is a regular file of
// size 0 whose first read fails; the FIFO hands it the mask with its pid, since /proc/self is a
// link, which the view never follows. The stop's lines name where the walk met the file, so they
// are the same in every run, with one worker or all, with either engine, however the file is
// taken back.
TEST_F(Faults, AFailedReadEndsTheRunByTheStop) {
  tree.File("later/c", "twin");
  pid_t child = 0;
  auto mem = [&child](pid_t pid, int writer) {
    child = pid;
    std::string mask = "c:/proc/" + std::to_string(pid) + "/mem\r\n";
    ASSERT_EQ(write(writer, mask.data(), mask.size()), static_cast<ssize_t>(mask.size()));
  };
  std::string firstStop;
  for (const char* engine : {"", "single"}) {
    for (bool oneCpu : {true, false}) {
      for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(std::string(oneCpu ? "one worker" : "all workers") + ", engine " + engine);
        RunResult r = RunAfterFifo({"data\\*.*", "@fifo", "later\\*.*"}, mem, oneCpu, engine);
        EXPECT_EQ(r.Status, 152);
        std::string procLine = "C:\\proc\\" + std::to_string(child) + "\\...\r\n";
        std::string before = Progress("data/") + procLine;
        EXPECT_TRUE(IsStop(r.Out, before, 152)) << r.Out;
        std::string stop = r.Out.substr(std::min(before.size(), r.Out.size()));
        if (firstStop.empty()) firstStop = stop;
        EXPECT_EQ(stop, firstStop);
      }
    }
  }
  // The list file's mask alone: the walk of a mask before it, from another call, changes nothing
  // of where the stop says its file was queued.
  RunResult alone = RunAfterFifo({"@fifo"}, mem, true);
  std::string procLine = "C:\\proc\\" + std::to_string(child) + "\\...\r\n";
  ASSERT_TRUE(IsStop(alone.Out, procLine, 152)) << alone.Out;
  EXPECT_EQ(alone.Out.substr(procLine.size()), firstStop);
}

// The report's destination cannot be made or filled: the summary is already in the console
// stream's buffer, the stop follows it, and nothing of the report appears.
TEST_F(Faults, ReportDestinationFailuresAreTheIoStop) {
  tree.Dir("is-a-directory");
  const struct {
    const char* Switch;
    int Code;
  } cases[] = {
      {"-oc:/dev/full", 101},
      {"-omissing\\report.txt", 3},
      {"-ois-a-directory", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Switch);
    RunResult r = Run({"-v1", c.Switch, "data\\*.*"});
    EXPECT_EQ(r.Status, c.Code);
    EXPECT_TRUE(IsStop(r.Out, SummaryLine(2), c.Code));
  }
  EXPECT_FALSE(fs::exists(tree.Host("missing")));
  EXPECT_TRUE(fs::is_empty(tree.Host("is-a-directory")));
}

// A report file on a read-only file system, new or older, is the stop for a write-protected disk,
// after the summary, and the older report is left as it was.
TEST_F(Faults, AReportOnAReadOnlyFileSystemIsTheWriteProtectedStop) {
  tree.Dir("ro");
  ScopedMount ro = ScopedMount::Tmpfs(tree.Host("ro"));
  if (!ro.Mounted) GTEST_SKIP() << ro.Why;
  tree.File("ro/old.txt", "older report\r\n");
  ASSERT_TRUE(ro.MakeReadOnly()) << ro.Why;
  for (const char* report : {"-oro\\new.txt", "-oro\\old.txt"}) {
    SCOPED_TRACE(report);
    RunResult r = Run({"-v1", report, "data\\*.*"});
    EXPECT_EQ(r.Status, 150);
    EXPECT_TRUE(IsStop(r.Out, SummaryLine(2), 150));
  }
  EXPECT_EQ(tree.Read("ro/old.txt"), "older report\r\n");
  EXPECT_FALSE(fs::exists(tree.Host("ro/new.txt")));
}

// Standard output on a full disk: what the run held for it, the summary, cannot be written at
// the end, and the run ends with the status of a full disk, not success.
TEST_F(Faults, StandardOutputOnAFullDiskEndsTheRunAsAFullDisk) {
  tree.Dir("full");
  ScopedMount full = ScopedMount::Tmpfs(tree.Host("full"), "8k");
  if (!full.Mounted) GTEST_SKIP() << full.Why;
  {
    std::ofstream filler(tree.Host("full/filler"), std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) filler.flush();
  }
  RunOptions options = InRoot();
  options.StdoutPath = tree.Host("full/stdout");
  RunResult r = RunTwinlyst({"-v1", "data\\*.*"}, options);
  EXPECT_EQ(r.Status, 101) << r.Err;
  EXPECT_EQ(r.Out, "");
}

// The text block read from a language file the one block read cannot fill (a kernel attribute
// file, whose size says more than it holds, bound onto the language file's name) is the stop of
// a read short of its end, before anything else of the run.
TEST_F(Faults, ALanguageFileShorterThanItsSizeIsTheShortReadStop) {
  const char* attribute = nullptr;
  for (const char* candidate : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/power/state",
                                "/sys/kernel/profiling"}) {
    struct stat st {};
    if (stat(candidate, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::size_t>(st.st_size) > ReadAll(candidate).size()) {
      attribute = candidate;
      break;
    }
  }
  if (attribute == nullptr)
    GTEST_SKIP() << "no kernel attribute file that holds less than its size";
  std::string name = fs::path(TwinlystPath()).stem().string() + ".xx";
  tree.File("nls/" + name, "");
  ScopedMount bound = ScopedMount::Bind(attribute, tree.Host("nls/" + name));
  if (!bound.Mounted) GTEST_SKIP() << bound.Why;
  RunOptions options = InRoot();
  options.Env = {{"NLSPATH", tree.Dos("nls")}, {"LANG", "XX"}};
  RunResult r = RunTwinlyst({"data\\*.*"}, options);
  EXPECT_EQ(r.Status, 100);
  EXPECT_TRUE(IsStop(r.Out, "", 100));
}

// A list file that is a directory cannot be read as text: the masks before it are walked and
// the run ends there, with no summary and no report.
TEST_F(Faults, ListFileThatIsADirectoryIsTheIoStop) {
  RunResult r = Run({"data\\*.*", "@data", "data\\*.*"});
  EXPECT_EQ(r.Status, 5);
  EXPECT_TRUE(IsStop(r.Out, Progress("data/"), 5));
}

// No descriptor left: the limit drops to the three standard ones while the child waits on its
// first list file, so the next open, of a list file or of the report, gets EMFILE.
TEST_F(Faults, TooManyOpenFilesIsTheIoStop) {
  if (SanitizedBuild) GTEST_SKIP() << DescriptorsForTheSanitizers;
  tree.File("more.lst", "data\\*.*\r\n");
  auto standardOnly = [](pid_t) { return rlim_t{3}; };
  RunResult list =
      RunLimitedAfterFifo({"data\\*.*", "@fifo", "@more.lst"}, RLIMIT_NOFILE, standardOnly);
  ASSERT_TRUE(limitSet) << "prlimit failed: " << std::strerror(errno);
  EXPECT_EQ(list.Status, 4) << list.Err;
  EXPECT_TRUE(IsStop(list.Out, Progress("data/"), 4));

  // Workers open their files when they come to them, which may be after the limit: the run's
  // own thread, with one stream on one CPU, opens the files before it waits on the FIFO.
  RunResult report = RunLimitedAfterFifo({"-v1", "-oreport.txt", "data\\*.*", "@fifo"},
                                         RLIMIT_NOFILE, standardOnly, true, "single");
  EXPECT_EQ(report.Status, 4) << report.Err;
  EXPECT_TRUE(IsStop(report.Out, SummaryLine(2), 4));
  EXPECT_FALSE(fs::exists(tree.Host("report.txt")));
}

// Under a limit of descriptors set before the run, every worker count fits or fails exactly where
// the run's own thread alone does, with one stream on one CPU: the same bytes, stop lines too.
// Each level of the walk holds a search open, so the limits around the tree's depth decide.
TEST_F(Faults, DescriptorLimitsEndRunsWhereOneWorkerEndsThem) {
  if (SanitizedBuild) GTEST_SKIP() << DescriptorsForTheSanitizers;
  std::string path;
  for (int level = 0; level < 8; ++level) {
    path += "d" + std::to_string(level) + "/";
    for (int side = 0; side < 4; ++side) {
      std::string dir = path + "s" + std::to_string(side) + "/";
      for (int i = 0; i < 6; ++i) tree.File(dir + "f" + std::to_string(i), std::to_string(i % 3));
    }
    for (int i = 0; i < 6; ++i) tree.File(path + "f" + std::to_string(i), std::to_string(i % 3));
  }
  bool someFailed = false;
  bool someFit = false;
  for (unsigned limit = 6; limit <= 24; ++limit) {
    SCOPED_TRACE("a limit of " + std::to_string(limit) + " descriptors");
    RunResult results[2];
    for (int many = 0; many < 2; ++many) {
      RunOptions options = InRoot();
      options.OpenFiles = limit;
      options.OneCpu = many == 0;
      if (many == 0) options.Env.push_back({"TWINLYST_MD5", "single"});
      results[many] = RunTwinlyst({"-v2", "*.*"}, options);
    }
    EXPECT_EQ(results[1].Status, results[0].Status);
    EXPECT_EQ(results[1].Out, results[0].Out);
    (results[0].Status == 0 ? someFit : someFailed) = true;
  }
  // The limits must reach both sides of what the walk needs.
  EXPECT_TRUE(someFit);
  EXPECT_TRUE(someFailed);
}

// Threads the host refuses (a limit of the user's processes, of the address space) leave the run
// with the workers it got, down to its own thread: the bytes of the one-worker run, never an
// abort. As root, whom the process limit does not bind, the run drops to nobody.
TEST_F(Faults, RefusedThreadsLeaveTheOneWorkerBytes) {
  for (int i = 0; i < 40; ++i) tree.File("more/f" + std::to_string(i), std::string(i * 997, 'x'));
  tree.File("more/twin", std::string(3 * 997, 'x'));
  RunOptions reference = InRoot();
  reference.OneCpu = true;
  RunResult one = RunTwinlyst({"*.*"}, reference);
  ASSERT_EQ(one.Status, 0);
  TempTree bin;
  RunOptions nobody = InRoot();
  std::string why = AsNobodyWhenRoot(nobody, bin, TwinlystPath(), tree);
  if (!why.empty()) GTEST_SKIP() << why;
  struct Limit {
    const char* What;
    unsigned Processes;
    unsigned long long AddressSpace;
  };
  std::vector<Limit> limits = {{"one process", 1, 0}, {"four processes", 4, 0}};
  // The sanitizers reserve more address space than any of these.
  if (!SanitizedBuild) {
    limits.push_back({"40 MiB of address space", 0, 40ull << 20});
    limits.push_back({"100 MiB of address space", 0, 100ull << 20});
  }
  for (const Limit& limit : limits) {
    SCOPED_TRACE(limit.What);
    RunOptions options = limit.Processes != 0 ? nobody : InRoot();
    options.Processes = limit.Processes;
    options.AddressSpace = limit.AddressSpace;
    RunResult r = RunTwinlyst({"*.*"}, options);
    if (r.Status == 125) GTEST_SKIP() << "nobody cannot reach the temporary directory";
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, one.Out);
    EXPECT_EQ(r.Err, "");
  }
}

// The address space is capped a little above its size while the child waits on the FIFO; the
// walk that follows reads a directory of 20,000 names, which needs more.
TEST_F(Faults, MemoryExhaustedIsTheOutOfMemoryStop) {
  if (SanitizedBuild)
    GTEST_SKIP() << "AddressSanitizer reserves the address space a limit would cap";
  std::string many = tree.Host("many");
  fs::create_directories(many);
  for (int i = 0; i < 20000; ++i) std::ofstream(many + "/" + std::to_string(i));
  RunResult r = RunLimitedAfterFifo({"@fifo", "many\\*.*"}, RLIMIT_AS,
                                    [](pid_t pid) { return AddressSpace(pid) + (256 << 10); });
  ASSERT_TRUE(limitSet) << "prlimit failed: " << std::strerror(errno);
  EXPECT_EQ(r.Status, 203);
  EXPECT_TRUE(IsStop(r.Out, Progress("many/"), 203));
}

// Memory running out while a search is being set up must be the same stop, or, if the memory
// suffices after all, the walk must be whole. A search that fails for want of memory must not
// pass for a directory that could not be read, which ends the run with status 0 and the files
// below it lost. Every level of a deep chain needs a directory buffer of its own; the digest
// context is made before the cap, by the digests of data.
TEST_F(Faults, MemoryExhaustedInsideASearchIsTheStopNotALostSubtree) {
  if (SanitizedBuild)
    GTEST_SKIP() << "AddressSanitizer reserves the address space a limit would cap";
  std::string rel = "deep";
  while (tree.Dos(rel).size() < 245) rel += "/d";
  tree.File(rel + "/bottom", "twin");
  RunResult r = RunLimitedAfterFifo({"-v1", "data\\*.*", "@fifo", "deep\\*.*"}, RLIMIT_AS,
                                    [](pid_t pid) { return AddressSpace(pid) + (512 << 10); });
  ASSERT_TRUE(limitSet) << "prlimit failed: " << std::strerror(errno);
  std::string whole = "#1\r\n1) " + tree.Dos("data/a", true) + "\r\n2) " +
                      tree.Dos("data/b", true) + "\r\n3) " + tree.Dos(rel + "/bottom", true) +
                      "\r\n" + SummaryLine(3);
  if (r.Status == 0) {
    EXPECT_EQ(r.Out, whole) << "the files below a search that ran out of memory are lost";
  } else {
    EXPECT_EQ(r.Status, 203);
    EXPECT_TRUE(IsStop(r.Out, "", 203));
  }
}

// Ctrl-C and Ctrl-Break during a long digest: the run ends at once with status 0, what standard
// output held is written (the progress lines, less than a buffer), nothing else is, and the
// report file, which is opened only after the scan, keeps its older content.
TEST_F(Faults, InterruptDuringADigestEndsSilentlyWithStatusZero) {
  const std::string big = tree.Host("data/big");
  { std::ofstream(big, std::ios::binary); }
  fs::resize_file(big, 4ull << 30);
  tree.Dir("data/sub");
  for (int signal : {SIGINT, SIGQUIT}) {
    // Wine makes Ctrl-C of SIGINT, on a thread of its own, but hands SIGQUIT to no handler; the
    // SIGQUIT case comes last.
    if (signal == SIGQUIT && !RunnerPath().empty()) {
      GTEST_SKIP() << "the SIGQUIT case: wine hands SIGQUIT to no handler";
    }
    SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGQUIT");
    tree.File("report.txt", "older report\r\n");
    Child child({"-oreport.txt", "data\\*.*"}, InRoot());
    ASSERT_TRUE(WaitUntil(child, [&] { return FurthestRead(child.Pid(), big) > 0; }))
        << "the digest of the large file was never seen";
    kill(child.Pid(), signal);
    RunResult r = child.Wait();
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, Progress("data/"));
    EXPECT_EQ(tree.Read("report.txt"), "older report\r\n");
  }
}

}  // namespace
