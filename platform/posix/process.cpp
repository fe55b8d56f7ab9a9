#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/posix/host_names.h"
#include "platform/posix/syscalls.h"

extern char** environ;

namespace {

int ArgCount = 0;
char** ArgValues = nullptr;

// A host path in the DOS view: drive C: is the host root, separators are backslashes.
std::string HostToDos(std::string_view hostPath) {
  std::string dos = "C:";
  for (char c : hostPath) dos += (c == '/') ? '\\' : c;
  if (dos.size() == 2) dos += '\\';
  return dos;
}

// Drive C:'s current directory: the process's working directory, read once. Empty when the view
// cannot name it (removed, too long to hold a name below it, or holding a character no name of
// the view may hold): relative names then stay relative and reach the working directory itself.
const std::string& CurrentDirectory() {
  static const std::string current = [] {
    char* host = getcwd(nullptr, 0);
    if (host == nullptr) return std::string();
    std::string dos = HostToDos(host);
    bool nameable = dos.size() + 2 <= ShortString::MaxLength &&
                    dos.find_first_of(std::string_view("\r\n", 2), 2) == std::string::npos &&
                    std::string_view(host).find('\\') == std::string_view::npos;
    std::free(host);
    return nameable ? dos : std::string();
  }();
  return current;
}

// Heaps the threads share where memory is not limited.
constexpr int SharedHeaps = 8;

// Whether the process may reserve address space and data as it likes.
bool MemoryUnlimited() {
  rlimit space, data;
  return getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur == RLIM_INFINITY &&
         getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur == RLIM_INFINITY;
}

// The process's table of descriptors grows as they are opened, and once threads share it each
// growth waits until every CPU has passed a quiescent state: on fifteen CPUs 14 ms in which no
// thread of the run could open a file. It is grown before any thread to what a run holds at most
// (its window of files, the directories read ahead and its own), as the limit allows; a growth
// that fails only leaves it to grow as it would.
constexpr rlim_t DescriptorsAtOnce = 1024;

void GrowDescriptorTable() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t top = std::min(limit.rlim_cur, DescriptorsAtOnce);
  if (top < 2) return;
  for (int fd = 0; fd <= 2; ++fd) {
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(top - 1));
    if (copy >= 0) {
      close(copy);
      return;
    }
  }
}

}  // namespace

void StartPlatform(int argc, char** argv) {
  ArgCount = argc;
  ArgValues = argv;
  // A thread that allocates gets a heap of its own, which reserves 64 MiB of address space; under a
  // limit of address space or data those reservations would leave the walk without memory that
  // the one-worker run has, so there every thread shares one heap. Without a limit threads share
  // a few: one heap's lock, taken by the walk, the read-ahead and the workers, cost the walk an
  // eighth of its time on fifteen CPUs.
  mallopt(M_ARENA_MAX, MemoryUnlimited() ? SharedHeaps : 1);
  GrowDescriptorTable();
  StartStops();
  CurrentDirectory();
}

int ArgumentCount() {
  return ArgCount > 0 ? ArgCount - 1 : 0;
}

ShortString Argument(int i) {
  if (i < 0 || i >= ArgCount) return ShortString();
  return ShortString(ArgValues[i]);
}

ShortString ProgramPath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer)) return ShortString();
  return ShortString(HostToDos(std::string_view(buffer, static_cast<std::size_t>(n))));
}

ShortString GetEnvValue(std::string_view name) {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::size_t equals = text.find('=');
    if (equals != std::string_view::npos && EqualIgnoringCase(text.substr(0, equals), name)) {
      return ShortString(text.substr(equals + 1));
    }
  }
  return ShortString();
}

ShortString ExpandPath(std::string_view p, bool longNames) {
  return ExpandPathFrom(p, CurrentDirectory(), longNames);
}

namespace {

// A worker digests and waits; it never recurses, so a small stack leaves the address space to
// the buffers under a limit of it.
constexpr std::size_t WorkerStackSize = std::size_t{1} << 20;

}  // namespace

// What a new thread is to run, and the host's thread once it runs.
struct WorkerThread {
  void (*Body)(void*);
  void* Arg;
  pthread_t Thread;
};

namespace {

void* RunThread(void* start) {
  const WorkerThread& what = *static_cast<WorkerThread*>(start);
  what.Body(what.Arg);
  return nullptr;
}

}  // namespace

// The thread is made with both interrupts held off, which it keeps from its first instruction,
// so the host hands them to the run's own thread.
WorkerThread* StartWorkerThread(void (*body)(void*), void* arg) {
  void* block = TryAllocBlock(sizeof(WorkerThread));
  if (block == nullptr) return nullptr;
  auto* start = new (block) WorkerThread{body, arg, {}};
  pthread_attr_t attributes;
  bool made = pthread_attr_init(&attributes) == 0;
  if (made) {
    auto least = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    std::size_t stack = WorkerStackSize < least ? least : WorkerStackSize;
    pthread_attr_setstacksize(&attributes, stack);
    sigset_t held, before;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGQUIT);
    pthread_sigmask(SIG_BLOCK, &held, &before);
    made = Sys.CreateThread(&start->Thread, &attributes, RunThread, start) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attributes);
  }
  if (made) return start;
  FreeBlock(start);
  return nullptr;
}

void JoinWorkerThread(WorkerThread* thread) {
  pthread_join(thread->Thread, nullptr);
  FreeBlock(thread);
}

int OpenHandlesLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX) return INT_MAX;
  return static_cast<int>(limit.rlim_cur);
}

int UsableCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}
