#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <sched.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace {

bool IsTextVariable(const char* entry) {
  return strncasecmp(entry, "NLSPATH=", 8) == 0 || strncasecmp(entry, "LANG=", 5) == 0;
}

std::vector<std::string> ChildEnvironment(const RunOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!IsTextVariable(*e)) env.emplace_back(*e);
  }
  for (const auto& [name, value] : options.Env) env.push_back(name + "=" + value);
  return env;
}

// Narrows the calling process to the first count CPUs it may run on; false when it may run on
// fewer.
bool KeepFirstCpus(int count) {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  cpu_set_t kept;
  CPU_ZERO(&kept);
  int left = count;
  for (int cpu = 0; cpu < CPU_SETSIZE && left > 0; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    CPU_SET(cpu, &kept);
    --left;
  }
  return left == 0 && sched_setaffinity(0, sizeof kept, &kept) == 0;
}

// Only a run that can be made again as it was: one that removed its directory cannot. Besides a
// signal (see RunTwinlyst), status 1 with nothing written at all is wine's too: the program's only
// status 1, a damaged text block, writes its line first.
bool WineFailedToStart(const RunResult& result, const RunOptions& options) {
  if (options.Native || RunnerPath().empty() || options.RemoveCwd) return false;
  bool silentOne =
      !result.Signalled && result.Status == 1 && result.Out.empty() && result.Err.empty();
  return (result.Signalled && result.Status != TimedOut) || silentOne;
}

}  // namespace

// TWINLYST_TEST_EXE names another build of the program to test (the Windows one, for instance).
const std::string& TwinlystPath() {
  static const std::string path = [] {
    const char* other = std::getenv("TWINLYST_TEST_EXE");
    return std::string(other != nullptr && *other != '\0' ? other : TWINLYST_EXE);
  }();
  return path;
}

// The program that runs the executable (wine for the Windows build), from TWINLYST_TEST_RUNNER;
// empty when it runs by itself.
const std::string& RunnerPath() {
  static const std::string path = [] {
    const char* runner = std::getenv("TWINLYST_TEST_RUNNER");
    return std::string(runner != nullptr ? runner : "");
  }();
  return path;
}

// TWINLYST_TEST_PATHS_EXE names another build's twinlyst-paths (the Windows one), which runs
// through the runner as that build's twinlyst does.
const std::string& CompanionPath() {
  static const std::string path = [] {
    const char* other = std::getenv("TWINLYST_TEST_PATHS_EXE");
    return std::string(other != nullptr && *other != '\0' ? other : TWINLYST_PATHS_EXE);
  }();
  return path;
}

bool CompanionIsNative() {
  return CompanionPath() == TWINLYST_PATHS_EXE;
}

Child::Child(const std::vector<std::string>& args, const RunOptions& options) {
  outPath_ = options.StdoutPath.empty() ? io_.Host("stdout") : options.StdoutPath;
  errPath_ = io_.Host("stderr");
  inPath_ = io_.Host("stdin");
  WriteAll(inPath_, options.Stdin);
  if (options.StderrOnTerminal) {
    termios raw = {};
    cfmakeraw(&raw);
    if (openpty(&terminal_, &terminalChild_, nullptr, &raw, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
  }
  std::vector<std::string> env = ChildEnvironment(options);
  static const std::string native = TWINLYST_EXE;
  const std::string& program = !options.Executable.empty() ? options.Executable
                               : options.Native            ? native
                                                           : TwinlystPath();
  std::vector<char*> argv;
  if (!options.Native && !RunnerPath().empty()) {
    argv.push_back(const_cast<char*>(RunnerPath().c_str()));
  }
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) Exec(argv, envp, options);
  // Held by the child alone, so that the test's reads end when the child does.
  if (terminalChild_ >= 0) close(terminalChild_);
  terminalChild_ = -1;
}

// A child the test never waited for is not left running behind it.
Child::~Child() {
  if (terminal_ >= 0) close(terminal_);
  if (terminalChild_ >= 0) close(terminalChild_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// In the forked child: the streams, the user, the directory and the alarm, then the program.
void Child::Exec(std::vector<char*>& argv, std::vector<char*>& envp,
                 const RunOptions& options) const {
  int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int in = open(inPath_.c_str(), O_RDONLY);
  int err = terminalChild_ >= 0 ? terminalChild_
                                : open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || in < 0 || err < 0 || dup2(out, 1) < 0 || dup2(in, 0) < 0 || dup2(err, 2) < 0) {
    _exit(126);
  }
  if (terminal_ >= 0) close(terminal_);
  if (options.AsNobody &&
      (setgroups(0, nullptr) != 0 || setgid(options.Gid) != 0 || setuid(options.Uid) != 0)) {
    _exit(125);
  }
  if (!options.Cwd.empty() && chdir(options.Cwd.c_str()) != 0) _exit(125);
  if (options.RemoveCwd && rmdir(options.Cwd.c_str()) != 0) _exit(125);
  rlimit files = {options.OpenFiles, options.OpenFiles};
  if (options.OpenFiles != 0 && setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(125);
  // Set after the user changed, so that the change itself is not refused for the limit.
  rlimit processes = {options.Processes, options.Processes};
  if (options.Processes != 0 && setrlimit(RLIMIT_NPROC, &processes) != 0) _exit(125);
  rlimit space = {options.AddressSpace, options.AddressSpace};
  if (options.AddressSpace != 0 && setrlimit(RLIMIT_AS, &space) != 0) _exit(125);
  if (options.OneCpu && !KeepFirstCpus(1)) _exit(125);
  if (options.TwoCpus && !KeepFirstCpus(2)) _exit(125);
  alarm(options.TimeLimit);
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

// Asks without reaping, so that Wait still gets the status.
bool Child::Ended() const {
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid == pid_;
}

RunResult Child::Wait() {
  // Read while the child runs, so that it never waits for room on the terminal; the reads end
  // (EIO) once it has closed its side.
  std::string terminal;
  char chunk[4096];
  for (ssize_t n; terminal_ >= 0 && (n = read(terminal_, chunk, sizeof chunk)) > 0;) {
    terminal.append(chunk, static_cast<std::size_t>(n));
  }
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) throw std::runtime_error("waitpid failed");
  pid_ = -1;
  RunResult result;
  result.Out = ReadAll(outPath_);
  result.Err = terminal_ >= 0 ? terminal : ReadAll(errPath_);
  result.Signalled = WIFSIGNALED(status);
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// A Windows program under wine never ends by a signal of the host (a crash of its own ends it
// with a status), so a signal other than the time limit's is wine's loader failing to start, which
// happens now and then on a loaded machine: the run is made again, and the log says so.
RunResult RunTwinlyst(const std::vector<std::string>& args, const RunOptions& options) {
  constexpr int Attempts = 3;
  RunResult result = Child(args, options).Wait();
  for (int attempt = 1; attempt < Attempts && WineFailedToStart(result, options); ++attempt) {
    std::fprintf(stderr, "the runner ended with %d%s (%s); running it again\n", result.Status,
                 result.Signalled ? ", a signal" : "", result.Err.c_str());
    result = Child(args, options).Wait();
  }
  // Shown only in a failing test's log: what ended a run under the runner that printed nothing.
  if (!options.Native && !RunnerPath().empty() && result.Out.empty() && result.Status != 0) {
    std::fprintf(stderr, "the run printed nothing and ended with %d%s; its errors: %s\n",
                 result.Status, result.Signalled ? " (a signal)" : "", result.Err.c_str());
  }
  return result;
}

RunResult RunCompanion(const std::vector<std::string>& args, RunOptions options) {
  options.Executable = CompanionPath();
  options.Native = CompanionIsNative();
  return options.Native ? Child(args, options).Wait() : RunTwinlyst(args, options);
}

bool WaitUntil(const Child& child, const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(DefaultTimeLimit);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    if (child.Ended()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

namespace {

// Every descriptor under which process pid holds the host file path open.
std::vector<int> DescriptorsOf(pid_t pid, const std::string& path) {
  std::vector<int> fds;
  std::error_code ignored;
  for (const auto& entry :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
    if (fs::read_symlink(entry.path(), ignored) == path) {
      fds.push_back(std::stoi(entry.path().filename().string()));
    }
  }
  return fds;
}

}  // namespace

int DescriptorOf(pid_t pid, const std::string& path) {
  std::vector<int> fds = DescriptorsOf(pid, path);
  return fds.empty() ? -1 : fds.front();
}

long long ReadPosition(pid_t pid, int fd) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  std::string key;
  long long pos = -1;
  if (info >> key >> pos && key == "pos:") return pos;
  return -1;
}

long long FurthestRead(pid_t pid, const std::string& path) {
  long long furthest = -1;
  for (int fd : DescriptorsOf(pid, path)) furthest = std::max(furthest, ReadPosition(pid, fd));
  return furthest;
}

std::string AsNobodyWhenRoot(RunOptions& options, TempTree& bin, const std::string& executable,
                             const TempTree& tree) {
  if (geteuid() != 0) return "";
  if (!RunnerPath().empty()) return "running as root, and the runner's setup is root's own";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return "running as root and there is no user nobody";
  options.Executable = bin.Host(fs::path(executable).filename().string());
  fs::copy_file(executable, options.Executable, fs::copy_options::overwrite_existing);
  fs::permissions(bin.Root(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(options.Executable,
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(tree.Root(),
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  options.Native = true;
  options.AsNobody = true;
  options.Uid = nobody->pw_uid;
  options.Gid = nobody->pw_gid;
  return "";
}

std::string SummaryLine(int files) {
  return "\r\nFinished hashing!\r\nI scanned " + std::to_string(files) + " files.\r\n";
}
