// The digest pipeline against its reference: walks of random trees, each made by one worker and by
// eight, give the same bytes and the same status, also when a read, an open or an allocation fails
// on the way. Each walk runs in a child process, since a stop ends the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/settings.h"
#include "platform/posix/syscalls.h"
#include "scan/file_entry.h"
#include "scan/pipeline.h"
#include "scan/scan.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;

namespace {

// The fault a walk meets, chosen by the file it hits, so that it is the same fault in walk order
// whatever the number of workers.
struct Fault {
  enum Kind { None, ReadFails, OpenFails, OpenRunsOut, EntryAllocationFails } What = None;
  std::string Name;            // the file's host name
  ino_t Inode = 0;             // for reads
  std::size_t EntrySize = 0;   // for the allocation of its entry
  std::size_t ReadCap = 0;     // when set, no read gives more bytes, as on a FUSE file system
  int RefuseThreadsFrom = -1;  // when set, the host refuses this thread and every later one
  bool WorkersRunOut = false;  // opens of files on workers find no handle left
};
Fault Armed;
int ThreadsAsked = 0;
std::atomic<int> WorkerOpensRefused{0};

int RefusingCreateThread(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                         void* arg) {
  if (ThreadsAsked++ >= Armed.RefuseThreadsFrom) return EAGAIN;
  return HostCalls.CreateThread(thread, attributes, body, arg);
}

ssize_t FaultyRead(int fd, void* buffer, std::size_t n) {
  struct stat st;
  if (Armed.What == Fault::ReadFails && fstat(fd, &st) == 0 && st.st_ino == Armed.Inode) {
    errno = EIO;
    return -1;
  }
  if (Armed.ReadCap != 0 && n > Armed.ReadCap) n = Armed.ReadCap;
  return HostCalls.Read(fd, buffer, n);
}

int FaultyOpenAt(int dirFd, const char* name, int flags, mode_t mode) {
  if (Armed.WorkersRunOut && (flags & O_DIRECTORY) == 0 && gettid() != getpid()) {
    ++WorkerOpensRefused;
    errno = EMFILE;
    return -1;
  }
  if (Armed.Name == name && (flags & O_DIRECTORY) == 0) {
    errno = Armed.What == Fault::OpenRunsOut ? EMFILE : EACCES;
    return -1;
  }
  return HostCalls.OpenAt(dirFd, name, flags, mode);
}

void* FaultyMalloc(std::size_t size) {
  if (size == Armed.EntrySize) return nullptr;
  return HostCalls.Malloc(size);
}

ino_t InodeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// What one walk wrote and how it ended.
struct Outcome {
  std::string Out;
  int Status = -1;
};

// Walks the masks with the given number of workers in a child process whose standard output is a
// file: the progress lines, then every entry's digest and path, then the count of unopened files.
Outcome WalkInChild(const std::vector<std::string>& masks, int workers, const Fault& fault,
                    TempTree& io) {
  std::string outPath = io.Host("out-" + std::to_string(workers));
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
    StdOut.Handle = 1;
    StdOut.Used = 0;
    Armed = fault;
    if (fault.What == Fault::ReadFails || fault.ReadCap != 0) Sys.Read = FaultyRead;
    if (fault.What == Fault::OpenFails || fault.What == Fault::OpenRunsOut || fault.WorkersRunOut) {
      Sys.OpenAt = FaultyOpenAt;
    }
    if (fault.What == Fault::EntryAllocationFails) Sys.Malloc = FaultyMalloc;
    if (fault.RefuseThreadsFrom >= 0) Sys.CreateThread = RefusingCreateThread;
    FileList = NewList();
    StartDigests(workers);
    for (const std::string& mask : masks) ScanPath(mask);
    FinishDigests();
    static const char Hex[] = "0123456789abcdef";
    for (ListNode* node = FileList->First; node != nullptr; node = node->Next) {
      auto* entry = static_cast<FileEntry*>(node->Item);
      for (int i = 0; i < DigestSize; ++i) {
        WriteChar(StdOut, Hex[EntryDigest(entry)[i] >> 4]);
        WriteChar(StdOut, Hex[EntryDigest(entry)[i] & 15]);
      }
      WriteChar(StdOut, ' ');
      WriteText(StdOut, EntryPath(entry));
      WriteLineEnd(StdOut);
    }
    WriteNumber(StdOut, UnopenedFiles);
    WriteLineEnd(StdOut);
    // A refusal that never happened tested nothing.
    bool fired = (fault.RefuseThreadsFrom < 0 || ThreadsAsked > fault.RefuseThreadsFrom) &&
                 (!fault.WorkersRunOut || WorkerOpensRefused > 0);
    EndProgram(fired ? 0 : 99);
  }
  Outcome outcome;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return outcome;
  outcome.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The stop's lines too: a failed step reports where the walk queued it, wherever it is taken
  // back.
  outcome.Out = ReadAll(outPath);
  return outcome;
}

// A random tree of small and odd-sized files, some equal, some empty, some unreadable, in a few
// levels of directories; gives its files' host names below the root.
std::vector<std::string> RandomTree(TempTree& tree, std::mt19937& random) {
  std::vector<std::string> files;
  std::uniform_int_distribution<int> count(5, 40);
  std::uniform_int_distribution<int> size(0, 300000);
  std::uniform_int_distribution<int> pick(0, 9);
  int n = count(random);
  for (int i = 0; i < n; ++i) {
    std::string dir = pick(random) < 3 ? "" : "d" + std::to_string(pick(random) % 3) + "/";
    if (!dir.empty() && pick(random) < 3) dir += "Sub" + std::to_string(pick(random) % 2) + "/";
    std::string name = dir + "F" + std::to_string(i) + (pick(random) < 5 ? ".txt" : ".BIN");
    std::string content;
    if (pick(random) < 4 && !files.empty()) {
      content = tree.Read(files[random() % files.size()]);  // a copy
    } else if (pick(random) > 0) {
      content.resize(static_cast<std::size_t>(size(random)));
      for (char& c : content) c = static_cast<char>(random());
    }
    tree.File(name, content);
    if (pick(random) == 0) fs::permissions(tree.Host(name), fs::perms::none);
    files.push_back(name);
  }
  return files;
}

TEST(DigestPipeline, ManyWorkersWriteWhatOneWrites) {
  std::mt19937 random(20261223);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempTree tree;
    TempTree io;
    std::vector<std::string> files = RandomTree(tree, random);
    RunSettings settings;
    settings.Verbosity = round % 5 == 0 && round > 0 ? 1 : 0;  // progress lines before the stops
    settings.MinSize = round % 3 == 2 ? 1000 : 0;
    Settings = settings;
    std::vector<std::string> masks{tree.Dos() + "\\*.*"};
    if (round % 4 == 1) masks.push_back(tree.Dos() + "\\d1\\*.txt");

    Fault fault;
    const std::string& victim = files[random() % files.size()];
    fault.Name = fs::path(victim).filename().string();
    switch (round % 5) {
      case 1:
        fault.What = Fault::ReadFails;
        fault.Inode = InodeOf(tree.Host(victim));
        break;
      case 2: fault.What = Fault::OpenFails; break;
      case 3: fault.What = Fault::OpenRunsOut; break;
      case 4: {
        fault.What = Fault::EntryAllocationFails;
        std::string path = tree.Dos(victim, true);
        fault.EntrySize = DigestSize + 1 + path.size();
        break;
      }
      default: break;
    }
    // The many-worker run's reads are cut short, which must change nothing of what it writes.
    // Both walks start from one call, so that the stack below them is the same.
    const std::size_t caps[] = {4097, 32767, 49152, 65535, 100000};
    Outcome outcomes[2];
    for (int many = 0; many < 2; ++many) {
      fault.ReadCap = many == 1 ? caps[round % 5] : 0;
      outcomes[many] = WalkInChild(masks, many == 1 ? 8 : 1, fault, io);
    }
    const Outcome& one = outcomes[0];
    const Outcome& many = outcomes[1];
    EXPECT_EQ(one.Status, many.Status);
    EXPECT_EQ(one.Out, many.Out);
    Settings = RunSettings();
  }
}

// What the host refuses a run that has more workers leaves no trace: threads refused from the
// k-th on (the run goes on with the workers it got, and with none on its own thread), and opens
// on the workers that find no handle left (the run's own thread makes them, once the handles of
// the files in flight are back).
TEST(DigestPipeline, RefusalsOfTheHostLeaveWhatOneWrites) {
  std::mt19937 random(20261224);
  TempTree tree;
  TempTree io;
  RandomTree(tree, random);
  Settings = RunSettings();
  std::vector<std::string> masks{tree.Dos() + "\\*.*"};
  Outcome one = WalkInChild(masks, 1, Fault(), io);
  ASSERT_EQ(one.Status, 0);
  std::vector<Fault> faults(5);
  const int refusedFrom[] = {0, 1, 3, 7};
  for (int i = 0; i < 4; ++i) faults[i].RefuseThreadsFrom = refusedFrom[i];
  faults[4].WorkersRunOut = true;
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.WorkersRunOut
                     ? std::string("workers without handles")
                     : "threads refused from number " + std::to_string(fault.RefuseThreadsFrom));
    Outcome many = WalkInChild(masks, 8, fault, io);
    EXPECT_EQ(many.Status, 0);
    EXPECT_EQ(many.Out, one.Out);
  }
}

}  // namespace
