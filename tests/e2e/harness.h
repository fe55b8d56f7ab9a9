// Runs the built twinlyst executable on fixture trees made in a temporary directory.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/sanitized.h"
#include "tests/support/temp_tree.h"

// A sanitized child starved of descriptors fails in the sanitizer's own checks: the check of a
// virtual call tests the memory it reads through a pipe, which cannot be made, and reports a
// bad object where there is none.
constexpr const char* DescriptorsForTheSanitizers =
    "the sanitizers' checks need descriptors of their own, which the limit takes away";

// What one run of the program gave: the bytes of standard output and error, and the exit status.
struct RunResult {
  std::string Out;
  int Status = -1;
  std::string Err;
  // Ended by a signal of the host rather than by exiting (Status is then 128 + the signal).
  bool Signalled = false;
};

// How long a run may take before it counts as hung; nothing depends on how fast the program is.
constexpr unsigned DefaultTimeLimit = 120;
// The status of a run that was still going when its time limit ran out.
constexpr int TimedOut = 128 + SIGALRM;

struct RunOptions {
  std::string Cwd;                                       // empty: the test's current directory
  std::vector<std::pair<std::string, std::string>> Env;  // added to the environment
  std::string Stdin;                                     // fed to standard input
  std::string StdoutPath;  // when set, standard output goes to this file (left there)
  bool AsNobody = false;   // drop root's privileges to Uid and Gid before the program starts
  uid_t Uid = 0;
  gid_t Gid = 0;
  unsigned TimeLimit = DefaultTimeLimit;  // seconds; a run still going then ends with TimedOut
  std::string Executable;                 // the program to run; empty: the twinlyst under test
  bool RemoveCwd = false;                 // Cwd (empty) is removed after the child has entered it
  unsigned OpenFiles = 0;                 // when set, the child's limit of open descriptors
  unsigned Processes = 0;                 // when set, the limit of its user's processes and threads
  unsigned long long AddressSpace = 0;    // when set, the child's limit of address space in bytes
  bool OneCpu = false;   // the child may run on one CPU only, so it digests with one worker
  bool TwoCpus = false;  // the child may run on two CPUs only: two workers, one of them its own
  // Standard error is a pseudo-terminal, raw, so that Err holds the bytes as the program wrote
  // them, as a person at a terminal would see them.
  bool StderrOnTerminal = false;
  // Run this build's own Linux executable (TWINLYST_EXE, or Executable) without the runner, even
  // when another twinlyst is under test.
  bool Native = false;
};

// The path of the built executable, with its text block (TWINLYST_TEST_EXE: another build's).
const std::string& TwinlystPath();
// The path of the built twinlyst-paths (TWINLYST_TEST_PATHS_EXE: another build's).
const std::string& CompanionPath();
// Whether that is this build's own, which runs without the runner.
bool CompanionIsNative();
// The program that runs it, such as wine (TWINLYST_TEST_RUNNER); empty when it runs by itself.
const std::string& RunnerPath();

// Root reads every file, so a test of what its user may not read runs the child as nobody: as
// root, options are set to run a copy of executable (put in bin, which nobody may reach wherever
// the build lies) as nobody, and tree's root is opened to others; any other user is left as it
// is. Gives why the run cannot be made, or "" (a child that cannot reach the tree then ends with
// status 125).
std::string AsNobodyWhenRoot(RunOptions& options, TempTree& bin, const std::string& executable,
                             const TempTree& tree);

// The summary line the shipped texts make for a run that accepted files.
std::string SummaryLine(int files);

// A run of twinlyst with args that the test can watch, limit and signal while it goes. NLSPATH
// and LANG (in any case) are removed from the environment before Env is added, so the texts come
// from the executable unless a test asks otherwise. An alarm set before the exec survives it, so
// a run that hangs ends by SIGALRM instead of hanging the test. Status 125 means the child could
// not become the user or reach the directory it should run as or in, 126 that its standard
// streams could not be set up, 127 that the exec failed.
class Child {
 public:
  Child(const std::vector<std::string>& args, const RunOptions& options = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  // Whether the child has ended (and is left to Wait).
  bool Ended() const;
  // Waits for the end and collects standard output.
  RunResult Wait();

 private:
  [[noreturn]] void Exec(std::vector<char*>& argv, std::vector<char*>& envp,
                         const RunOptions& options) const;

  TempTree io_;
  std::string outPath_;
  std::string errPath_;
  std::string inPath_;
  int terminal_ = -1;  // the pseudo-terminal's side the test reads standard error from
  int terminalChild_ = -1;
  pid_t pid_ = -1;
};

// Runs twinlyst with args to its end.
RunResult RunTwinlyst(const std::vector<std::string>& args, const RunOptions& options = {});
// Runs twinlyst-paths with args to its end.
RunResult RunCompanion(const std::vector<std::string>& args, RunOptions options = {});

// Polls until done holds; false when the child ended or the default time limit passed first. The
// limit only keeps a broken run from hanging the test.
bool WaitUntil(const Child& child, const std::function<bool()>& done);

// The descriptor under which process pid holds the host file path open, or -1.
int DescriptorOf(pid_t pid, const std::string& path);

// How far process pid has read on descriptor fd; -1 when it is not open.
long long ReadPosition(pid_t pid, int fd);

// How far process pid has read the host file path on any descriptor it holds it open under
// (a large file may be read by a thread of its own ahead of the walk); -1 when none.
long long FurthestRead(pid_t pid, const std::string& path);

// A test with a fixture tree. Runs start in the tree's root, so relative masks, list files and
// report files start from it.
class TreeTest : public ::testing::Test {
 protected:
  RunOptions InRoot() const {
    RunOptions options;
    options.Cwd = tree.Root();
    return options;
  }
  RunResult Run(const std::vector<std::string>& args) { return RunTwinlyst(args, InRoot()); }
  // The progress line of a directory below the root, as the host spells it (rel ends in "/").
  std::string Progress(const std::string& rel = "") const {
    return tree.Dos(rel) + (rel.empty() ? "\\" : "") + "...\r\n";
  }
  // A path as the report writes it: absolute and lower-case.
  std::string Path(const std::string& rel) const { return tree.Dos(rel, true); }

  TempTree tree;
};
