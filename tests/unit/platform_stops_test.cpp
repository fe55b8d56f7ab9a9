// The two stops, the program end and Ctrl-C, each run in a child process whose standard output
// goes to a file (or a terminal) that the test reads back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "platform/platform.h"
#include "platform/posix/host_names.h"
#include "platform/posix/syscalls.h"
#include "tests/support/sanitized.h"

namespace {

struct ChildRun {
  bool Exited = false;
  int Status = -1;
  std::string Output;
};

// Runs body in a child whose standard output is outFd, after the platform's start of the stops.
// A body that returns ends the child with status 99.
int StartChild(int outFd, const std::function<void()>& body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outFd, STDOUT_FILENO);
    StartStops();
    body();
    _exit(99);
  }
  return pid;
}

// Waits for the child and records how it ended.
void WaitFor(pid_t pid, ChildRun& run) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return;
  run.Exited = WIFEXITED(status);
  run.Status = run.Exited ? WEXITSTATUS(status) : -1;
}

// Runs body with standard output redirected to a temporary file and gives what it wrote.
ChildRun RunChild(const std::function<void()>& body) {
  ChildRun run;
  FILE* file = std::tmpfile();
  if (file == nullptr) return run;
  int fd = fileno(file);
  WaitFor(StartChild(fd, body), run);
  lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) run.Output.append(buffer, n);
  std::fclose(file);
  return run;
}

// What a failure report holds; Valid only when every byte but the address digits is as it must be.
struct Report {
  bool Valid = false;
  std::string First;  // the failing call's address, 8 hex digits
  int Callers = 0;    // lines after the repeated address
};

// Whether text is 8 upper-case hex digits.
bool IsAddress(const std::string& text) {
  return text.size() == 8 && text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// Checks text against the report form for code, byte by byte.
Report ParseReport(const std::string& text, int code) {
  Report report;
  std::string head = "Runtime error " + std::to_string(code) + " at $";
  if (text.compare(0, head.size(), head) != 0) return report;
  std::size_t at = head.size();
  report.First = text.substr(at, 8);
  if (!IsAddress(report.First) || text.compare(at + 8, 2, "\r\n") != 0) return report;
  at += 10;
  std::string again = "  $" + report.First + "\r\n";
  if (text.compare(at, again.size(), again) != 0) return report;
  for (at += again.size(); text.compare(at, 3, "  $") == 0; at += 13, ++report.Callers) {
    if (!IsAddress(text.substr(at + 3, 8)) || text.compare(at + 11, 2, "\r\n") != 0) return report;
  }
  report.Valid = text.compare(at, std::string::npos, "\r\n") == 0;
  return report;
}

// The function addr2line names for an address of this executable; empty when it cannot tell.
std::string FunctionAt(const std::string& address) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0 || address.empty()) return "";
  exe[n] = '\0';
  std::string command =
      std::string("addr2line -f -C -e '") + exe + "' 0x" + address + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char line[1024] = {};
  std::string name = std::fgets(line, sizeof line, pipe) != nullptr ? line : "";
  pclose(pipe);
  return name == "??\n" ? "" : name;
}

__attribute__((noinline)) void FailingCaller(int code) {
  IoErrorStop(code);
}

// Goes depth calls down before failing, so that the report has many callers to show.
__attribute__((noinline)) void FailDeep(int depth) {
  if (depth < 0) return;
  if (depth == 0) IoErrorStop(ErrAccessDenied);
  FailDeep(depth - 1);
  asm volatile("" ::: "memory");  // keeps the call a real call, not a jump
}

__attribute__((noinline)) void ReserveHuge() {
  volatile std::size_t size = std::size_t{1} << 60;
  std::string text;
  text.reserve(size);
  std::printf("%c", text.data()[0]);
}

void* NoMemory(std::size_t) {
  return nullptr;
}

struct StopCase {
  int Code;
  int Status;
};

TEST(Stops, IoErrorStopWritesTheReportAfterPendingText) {
  for (StopCase c : {StopCase{2, 2}, StopCase{3, 3}, StopCase{101, 101}, StopCase{300, 255}}) {
    SCOPED_TRACE(c.Code);
    ChildRun run = RunChild([&] {
      WriteText(StdOut, "kept");
      WriteLineEnd(StdOut);
      FailingCaller(c.Code);
    });
    EXPECT_TRUE(run.Exited);
    EXPECT_EQ(run.Status, c.Status);
    ASSERT_EQ(run.Output.substr(0, 6), "kept\r\n");
    Report report = ParseReport(run.Output.substr(6), c.Code);
    EXPECT_TRUE(report.Valid) << run.Output;
    EXPECT_GT(report.Callers, 0) << run.Output;
  }
}

TEST(Stops, FirstAddressIsTheFailingCallSite) {
  ChildRun run = RunChild([] { FailingCaller(2); });
  std::string name = FunctionAt(ParseReport(run.Output, 2).First);
  ASSERT_FALSE(name.empty()) << "addr2line names no function at the address in " << run.Output;
  EXPECT_NE(name.find("FailingCaller"), std::string::npos) << name;
}

TEST(Stops, FailedBlockIsTheOutOfMemoryStop) {
  ChildRun run = RunChild([] {
    Sys.Malloc = NoMemory;
    AllocBlock(16);
  });
  EXPECT_EQ(run.Status, ErrOutOfMemory);
  EXPECT_TRUE(ParseReport(run.Output, ErrOutOfMemory).Valid) << run.Output;
}

TEST(Stops, FailedOperatorNewIsTheOutOfMemoryStop) {
  if (SanitizedBuild) GTEST_SKIP() << "the sanitizer's allocator ends the run itself";
  ChildRun run = RunChild(ReserveHuge);
  EXPECT_EQ(run.Status, ErrOutOfMemory);
  Report report = ParseReport(run.Output, ErrOutOfMemory);
  EXPECT_TRUE(report.Valid) << run.Output;
  // The site is the program's own call into the library, not the library's call of the handler.
  std::string name = FunctionAt(report.First);
  ASSERT_FALSE(name.empty()) << "addr2line names no function at the address in " << run.Output;
  EXPECT_NE(name.find("ReserveHuge"), std::string::npos) << name;
}

// A block of no bytes is a block of its own, never the null that means no memory.
TEST(Stops, EmptyBlockIsARealBlock) {
  void* first = AllocBlock(0);
  void* second = AllocBlock(0);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_NE(first, second);
  FreeBlock(first);
  FreeBlock(second);
}

TEST(Stops, ReportToAFileShowsDeepCallers) {
  ChildRun run = RunChild([] { FailDeep(20); });
  EXPECT_EQ(run.Status, ErrAccessDenied);
  Report report = ParseReport(run.Output, ErrAccessDenied);
  EXPECT_TRUE(report.Valid) << run.Output;
  EXPECT_GT(report.Callers, 20) << run.Output;
}

TEST(Stops, ReportToATerminalShowsNineCallers) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pty";
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios raw;
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  cfmakeraw(&raw);  // no CR added before LF
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
  ChildRun run;
  WaitFor(StartChild(slave, [] { FailDeep(20); }), run);
  char buffer[4096];
  pollfd ready = {master, POLLIN, 0};
  while (run.Output.find("\r\n\r\n") == std::string::npos && poll(&ready, 1, 5000) > 0) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    run.Output.append(buffer, n);
  }
  close(slave);
  close(master);
  EXPECT_EQ(run.Status, ErrAccessDenied);
  Report report = ParseReport(run.Output, ErrAccessDenied);
  EXPECT_TRUE(report.Valid) << run.Output;
  EXPECT_EQ(report.Callers, 9) << run.Output;
}

TEST(Stops, InterruptFlushesStandardOutputAndEndsSilently) {
  for (int signal : {SIGINT, SIGQUIT}) {
    SCOPED_TRACE(signal);
    // 300 bytes: the first 256 went out when the buffer filled, the rest only by the handler.
    ChildRun run = RunChild([signal] {
      WriteText(StdOut, std::string(299, 'p'));
      WriteLineEnd(StdOut);
      raise(signal);
    });
    EXPECT_TRUE(run.Exited);
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Output, std::string(299, 'p') + "\r\n");
  }
}

TEST(Stops, EndProgramFlushesAndKeepsTheStatus) {
  ChildRun run = RunChild([] {
    WriteText(StdOut, "done");
    EndProgram(7);
  });
  EXPECT_EQ(run.Status, 7);
  EXPECT_EQ(run.Output, "done");
}

TEST(Stops, EndProgramWhoseLastFlushFailsIsNoSuccess) {
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  ChildRun run;
  WaitFor(StartChild(full,
                     [] {
                       WriteText(StdOut, "lost");
                       EndProgram(0);
                     }),
          run);
  close(full);
  EXPECT_TRUE(run.Exited);
  EXPECT_EQ(run.Status, ErrDiskFull);
}

}  // namespace
