// The digest pipeline against its reference: walks of random trees, each made by one worker and by
// eight (whose walk takes the directories read ahead), give the same bytes and the same status,
// also when a read, an open, a directory's search or an allocation fails on the way. Each fault
// is seen to fire and to end the walk as it must before the two are compared. A walk a fault may
// stop runs in a child process, since a stop ends the process; the others run in the test process,
// their pools ended and joined with them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "platform/posix/syscalls.h"
#include "report/file_entry.h"
#include "scan/digest_engine.h"
#include "scan/pipeline.h"
#include "scan/scan.h"
#include "tests/support/sanitized.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;

namespace {

// The fault a walk meets, chosen by the file it hits, so that it is the same fault in walk order
// whatever the number of workers.
struct Fault {
  enum Kind {
    None,
    ReadFails,
    OpenFails,
    OpenRunsOut,
    EntryAllocationFails,
    DirectoryOpenFails,      // every open of the directory Name, with Error
    DirectoryOpenFailsOnce,  // the first open of the directory Name, with Error; later ones do not
    DirectoryReadFails,      // every read of the directory DirInode, with Error
    AllocationsAheadFail,    // every allocation of a thread but the walk's
    DescriptorsScarce,       // the process may hold few descriptors more than it has at the start
  } What = None;
  std::string Name;            // the file's or directory's host name
  int Error = 0;               // for directories
  ino_t Inode = 0;             // for reads
  ino_t DirInode = 0;          // for directory reads
  std::size_t EntrySize = 0;   // for the allocation of its entry
  std::size_t ReadCap = 0;     // when set, no read gives more bytes, as on a FUSE file system
  int RefuseThreadsFrom = -1;  // when set, the host refuses this thread and every later one
  bool WorkersRunOut = false;  // opens of files on workers find no handle left
  bool Watch = false;          // every directory read is counted, for the read-ahead's cases
  // Reads on threads but the walk's wait until an open has found no descriptor free, so that the
  // files in flight still hold theirs when the walk runs out.
  bool HoldReads = false;
  // The first open of every third file opened finds no handle left, on any thread, while the
  // files opened before it may still be read.
  bool FirstOpensRunOut = false;
};
Fault Armed;
int ThreadsAsked = 0;
std::atomic<int> WorkerOpensRefused{0};
std::mutex RefusedLock;
std::set<std::string> OpenedNames;  // under RefusedLock

// What the faults met and the threads did in the child, in memory shared with the parent.
struct Met {
  std::atomic<int> Faults;
  std::atomic<int> FaultsAhead;       // those met on a thread of the read-ahead's
  std::atomic<int> ReadsAhead;        // directories read to their end on a thread but the walk's
  std::atomic<int> OutOfDescriptors;  // opens that found no descriptor free
  std::atomic<int> Refused;           // opens of unreadable files refused
  std::atomic<bool> WalkDone;         // the walk has queued its last step
};
Met* Shared = nullptr;

// Files the trees made unreadable (mode 0), by inode: root opens them all the same, so their opens
// are refused here as the host refuses them to anybody else.
std::vector<ino_t> Unreadable;
pthread_t WalkThread;

// Counts a fault, and whether a thread of the read-ahead met it: one that is not the walk's and
// searches, for the digest workers only read.
void Fired(bool searching) {
  ++Shared->Faults;
  if (searching && pthread_equal(pthread_self(), WalkThread) == 0) ++Shared->FaultsAhead;
}

int RefusingCreateThread(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                         void* arg) {
  if (ThreadsAsked++ >= Armed.RefuseThreadsFrom) return EAGAIN;
  return HostCalls.CreateThread(thread, attributes, body, arg);
}

ssize_t FaultyRead(int fd, void* buffer, std::size_t n) {
  struct stat st;
  if (Armed.What == Fault::ReadFails && fstat(fd, &st) == 0 && st.st_ino == Armed.Inode) {
    Fired(false);
    errno = EIO;
    return -1;
  }
  if (Armed.HoldReads && pthread_equal(pthread_self(), WalkThread) == 0) {
    while (Shared->OutOfDescriptors == 0 && !Shared->WalkDone) usleep(1000);
  }
  if (Armed.ReadCap != 0 && n > Armed.ReadCap) n = Armed.ReadCap;
  return HostCalls.Read(fd, buffer, n);
}

int FaultyOpenAt(int dirFd, const char* name, int flags, mode_t mode) {
  bool directory = (flags & O_DIRECTORY) != 0;
  if (Armed.WorkersRunOut && !directory && gettid() != getpid()) {
    ++WorkerOpensRefused;
    errno = EMFILE;
    return -1;
  }
  if (Armed.FirstOpensRunOut && !directory) {
    std::lock_guard<std::mutex> lock(RefusedLock);
    if (OpenedNames.insert(name).second && OpenedNames.size() % 3 == 0) {
      ++WorkerOpensRefused;
      errno = EMFILE;
      return -1;
    }
  }
  if (Armed.What == Fault::DirectoryOpenFailsOnce) {
    if (Armed.Name == name && directory && Shared->Faults++ == 0) {
      errno = Armed.Error;
      return -1;
    }
    return HostCalls.OpenAt(dirFd, name, flags, mode);
  }
  if (Armed.Name == name && directory == (Armed.What == Fault::DirectoryOpenFails)) {
    Fired(directory);
    errno = Armed.What == Fault::OpenRunsOut ? EMFILE : directory ? Armed.Error : EACCES;
    return -1;
  }
  int fd = HostCalls.OpenAt(dirFd, name, flags, mode);
  if (fd < 0 && errno == EMFILE) ++Shared->OutOfDescriptors;
  struct stat st;
  if (fd >= 0 && !directory && fstat(fd, &st) == 0 &&
      std::find(Unreadable.begin(), Unreadable.end(), st.st_ino) != Unreadable.end()) {
    ++Shared->Refused;
    HostCalls.Close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

dirent* FaultyReadDir(DIR* dir) {
  struct stat st;
  if (Armed.What == Fault::DirectoryReadFails && fstat(dirfd(dir), &st) == 0 &&
      st.st_ino == Armed.DirInode) {
    Fired(true);
    errno = Armed.Error;
    return nullptr;
  }
  errno = 0;
  dirent* d = HostCalls.ReadDir(dir);
  if (d == nullptr && errno == 0 && pthread_equal(pthread_self(), WalkThread) == 0) {
    ++Shared->ReadsAhead;
  }
  return d;
}

void* FaultyMalloc(std::size_t size) {
  if (Armed.What == Fault::AllocationsAheadFail) {
    if (pthread_equal(pthread_self(), WalkThread) != 0) return HostCalls.Malloc(size);
    Fired(true);
    return nullptr;
  }
  if (Armed.What == Fault::EntryAllocationFails && size == Armed.EntrySize) {
    Fired(false);
    return nullptr;
  }
  return HostCalls.Malloc(size);
}

// Leaves the process spare descriptors more than it holds now: 16 are enough for the walk of one
// worker, 6 too few for it in a deep tree, so that the want of one is met for certain.
void ScarceDescriptors(int spare) {
  int fd = dup(0);
  if (fd < 0) return;
  close(fd);
  rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(fd + spare);
  setrlimit(RLIMIT_NOFILE, &limit);
}

ino_t InodeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Makes a file of the tree unreadable, for root too (see Unreadable).
void MakeUnreadable(TempTree& tree, const std::string& name) {
  fs::permissions(tree.Host(name), fs::perms::none);
  Unreadable.push_back(InodeOf(tree.Host(name)));
}

// What one walk wrote and how it ended, and what its faults met.
struct Outcome {
  std::string Out;
  int Status = -1;
  int Fired = 0;             // faults met
  int Refused = 0;           // opens of unreadable files refused
  int OutOfDescriptors = 0;  // opens that found no descriptor free
  // The count of files that could not be opened, the walk's last line.
  int Unopened() const {
    std::size_t end = Out.size() >= 2 ? Out.size() - 2 : 0;
    std::size_t start = Out.rfind('\n', end > 0 ? end - 1 : 0);
    start = start == std::string::npos ? 0 : start + 1;
    return std::atoi(Out.substr(start, end - start).c_str());
  }
};

// The shared record of what the faults met, made once and emptied before each walk.
void ResetMet() {
  if (Shared == nullptr) {
    void* shared =
        mmap(nullptr, sizeof(Met), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) std::abort();
    Shared = static_cast<Met*>(shared);
  } else {
    Shared->~Met();
  }
  new (Shared) Met{};
}

// Walks the masks with the given number of workers, the fault armed, writing to standard output
// the progress lines, then every entry's digest and path, then the count of unopened files; the
// pool ends with the walk. Gives whether every refusal the fault asks for happened: one that
// never did tested nothing.
bool WriteWalk(const std::vector<std::string>& masks, int workers, const Fault& fault) {
  Armed = fault;
  WalkThread = pthread_self();
  Sys.OpenAt = FaultyOpenAt;
  if (fault.What == Fault::ReadFails || fault.ReadCap != 0 || fault.HoldReads) {
    Sys.Read = FaultyRead;
  }
  if (fault.What == Fault::EntryAllocationFails || fault.What == Fault::AllocationsAheadFail) {
    Sys.Malloc = FaultyMalloc;
  }
  // The walks of the read-ahead's cases count what they meet.
  if (fault.Watch) Sys.ReadDir = FaultyReadDir;
  if (fault.What == Fault::DescriptorsScarce) ScarceDescriptors(fault.Error);
  if (fault.RefuseThreadsFrom >= 0) Sys.CreateThread = RefusingCreateThread;
  FileList = NewListOf<FileEntry>();
  UnopenedFiles = 0;
  StartDigests(workers);
  for (const std::string& mask : masks) ScanPath(mask);
  Shared->WalkDone = true;
  EndDigests();
  static const char Hex[] = "0123456789abcdef";
  for (ListNode* node = FileList->First; node != nullptr; node = node->Next) {
    auto* entry = ListOf<FileEntry>::ItemOf(node);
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
  return (fault.RefuseThreadsFrom < 0 || ThreadsAsked > fault.RefuseThreadsFrom) &&
         (!fault.WorkersRunOut || WorkerOpensRefused > 0) &&
         (!fault.FirstOpensRunOut || WorkerOpensRefused > 0);
}

// What the walk met and wrote, with its status.
Outcome OutcomeOf(int status, const std::string& outPath) {
  Outcome outcome;
  outcome.Status = status;
  outcome.Fired = Shared->Faults;
  outcome.Refused = Shared->Refused;
  outcome.OutOfDescriptors = Shared->OutOfDescriptors;
  // The stop's lines too: a failed step reports where the walk queued it, wherever it is taken
  // back.
  outcome.Out = ReadAll(outPath);
  return outcome;
}

// The walk in a child process whose standard output is a file, for a walk a stop may end.
Outcome WalkInChild(const std::vector<std::string>& masks, int workers, const Fault& fault,
                    TempTree& io) {
  std::string outPath = io.Host("out-" + std::to_string(workers));
  ResetMet();
  pid_t pid = fork();
  if (pid == 0) {
    // A walk that waits for ever fails its case, by the signal that ends it.
    alarm(120);
    int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
    StdOut.Handle = 1;
    StdOut.Used = 0;
    EndProgram(WriteWalk(masks, workers, fault) ? 0 : 99);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return Outcome();
  return OutcomeOf(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), outPath);
}

// The walk in the test process, for one with no fault, which no stop ends: its pool's threads end
// with it, and the test process is as it was before it.
Outcome WalkHere(const std::vector<std::string>& masks, int workers, TempTree& io) {
  std::string outPath = io.Host("here-" + std::to_string(workers));
  ResetMet();
  TextOutput console = StdOut;
  int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return Outcome();
  StdOut.Handle = fd;
  StdOut.Used = 0;
  StdOut.ToDevice = false;
  bool fired = WriteWalk(masks, workers, Fault());
  int flushed = FlushOutput(StdOut);
  close(fd);
  StdOut = console;
  Sys = HostCalls;
  while (FileList->Count > 0) {
    FreeFileEntry(FileList->FirstItem());
    Remove(FileList, FileList->First);
  }
  Done(FileList);
  FileList = nullptr;
  UnopenedFiles = 0;
  return OutcomeOf(fired && flushed == 0 ? 0 : 99, outPath);
}

// A random tree of small and odd-sized files, some equal, some empty, some unreadable, in a few
// levels of directories; gives its files' host names below the root.
std::vector<std::string> RandomTree(TempTree& tree, std::mt19937& random) {
  Unreadable.clear();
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
    if (pick(random) == 0) MakeUnreadable(tree, name);
    files.push_back(name);
  }
  return files;
}

// Whether the walk reads the file rel of tree: it is accepted by the size limit, has bytes, and
// may be opened.
bool ReadByTheWalk(TempTree& tree, const std::string& rel, std::int64_t minSize) {
  auto size = static_cast<std::int64_t>(fs::file_size(tree.Host(rel)));
  ino_t inode = InodeOf(tree.Host(rel));
  return size > 0 && size >= minSize &&
         std::find(Unreadable.begin(), Unreadable.end(), inode) == Unreadable.end();
}

TEST(DigestPipeline, ManyWorkersWriteWhatOneWrites) {
  std::mt19937 random(20261223);
  int refused = 0;
  int unopened = 0;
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

    // The victim is a file the walk reads, so that each fault meets it.
    std::vector<std::string> victims;
    for (const std::string& f : files) {
      if (ReadByTheWalk(tree, f, settings.MinSize)) victims.push_back(f);
    }
    if (victims.empty()) {
      tree.File("victim", "read by the walk");
      victims.push_back("victim");
    }
    const std::string& victim = victims[random() % victims.size()];
    Fault fault;
    int status = 0;  // how the fault ends the walk
    switch (round % 5) {
      case 1:
        fault.What = Fault::ReadFails;
        fault.Inode = InodeOf(tree.Host(victim));
        status = ErrDriveNotReady;  // EIO
        break;
      case 2:
        fault.What = Fault::OpenFails;
        fault.Name = fs::path(victim).filename().string();
        break;
      case 3:
        fault.What = Fault::OpenRunsOut;
        fault.Name = fs::path(victim).filename().string();
        status = ErrTooManyOpenFiles;
        break;
      case 4: {
        fault.What = Fault::EntryAllocationFails;
        std::string path = tree.Dos(victim, true);
        fault.EntrySize = DigestSize + 1 + path.size();
        status = ErrOutOfMemory;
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
    if (fault.What != Fault::None) {
      EXPECT_GT(one.Fired, 0) << "the fault never fired";
      EXPECT_GT(many.Fired, 0) << "the fault never fired with eight workers";
    }
    EXPECT_EQ(one.Status, status) << one.Out;
    // A file that cannot be opened is counted and the walk goes on.
    if (fault.What == Fault::OpenFails) {
      EXPECT_GT(one.Unopened(), 0) << one.Out;
    }
    EXPECT_EQ(one.Status, many.Status);
    EXPECT_EQ(one.Out, many.Out);
    refused += one.Refused;
    if (status == 0) unopened += one.Unopened();
    Settings = RunSettings();
  }
  // Unreadable files were met, and counted as files that could not be opened.
  EXPECT_GT(refused, 0);
  EXPECT_GT(unopened, 0);
}

// More steps than the pool has slots, so that every slot is taken back and given out again many
// times, in one directory and in many (a progress line for each).
TEST(DigestPipeline, MoreStepsThanSlotsWriteWhatOneWrites) {
  // The files an earlier case made unreadable are gone, and their inodes may be this tree's.
  Unreadable.clear();
  TempTree tree;
  TempTree io;
  for (int i = 0; i < 18000; ++i) {
    std::string dir = i % 2 == 0 ? "flat/" : "deep/d" + std::to_string(i % 700) + "/";
    tree.File(dir + "f" + std::to_string(i),
              std::string(1 + i % 5, static_cast<char>('a' + i % 7)));
  }
  Settings = RunSettings();  // with progress lines
  std::vector<std::string> masks{tree.Dos() + "\\*.*"};
  Outcome one = WalkHere(masks, 1, io);
  Outcome many = WalkHere(masks, 8, io);
  EXPECT_EQ(one.Status, 0);
  EXPECT_EQ(many.Status, 0);
  // A line for each file and each directory (the top, flat, deep and 350 below it), and the count.
  EXPECT_EQ(std::count(one.Out.begin(), one.Out.end(), '\n'), 18000 + 353 + 1)
      << "the progress lines: " << std::count(one.Out.begin(), one.Out.end(), '.') / 3
      << "; the last line: " << one.Out.substr(one.Out.rfind('\n', one.Out.size() - 2) + 1);
  EXPECT_EQ(one.Out, many.Out);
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
  Outcome one = WalkHere(masks, 1, io);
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

// A subdirectory the walk enters right after its search delivered it, whose open fails once: the
// failure is the walk's, never passed over by opening the directory again. A refusal leaves the
// directory out and the walk goes on; a failing device or a lack of memory stops it.
TEST(DigestPipeline, AFailedOpenOfADeliveredDirectoryIsTheWalks) {
  TempTree tree;
  TempTree io;
  tree.File("a", "same");
  tree.File("Sub/b", "same");
  tree.File("z", "other");
  Unreadable.clear();
  Settings = RunSettings();
  std::vector<std::string> masks{tree.Dos() + "\\*.*"};
  Outcome whole = WalkHere(masks, 1, io);
  ASSERT_EQ(whole.Status, 0);
  ASSERT_NE(whole.Out.find("\\sub\\b"), std::string::npos) << whole.Out;
  struct Case {
    const char* Name;
    int Error;
    int Status;
    bool SubWalked;
  } cases[] = {
      {"refused", EACCES, 0, false},
      {"a failing device", EIO, ErrDriveNotReady, false},
      {"out of memory", ENOMEM, ErrOutOfMemory, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Fault fault;
    fault.What = Fault::DirectoryOpenFailsOnce;
    fault.Name = "Sub";
    fault.Error = c.Error;
    Outcome one = WalkInChild(masks, 1, fault, io);
    EXPECT_GT(one.Fired, 0) << "the fault never fired";
    EXPECT_EQ(one.Status, c.Status) << one.Out;
    EXPECT_EQ(one.Out.find("\\sub\\b") != std::string::npos, c.SubWalked) << one.Out;
  }
}

// The stop for a file names the call stack the walk queued it from: one level deeper, the same
// lines with the levels between them inserted, whatever directories the walk went through before.
TEST(DigestPipeline, AStopForAFileNamesTheLevelsAboveIt) {
  TempTree tree;
  TempTree io;
  tree.File("a/deep/x", "shallow's twin");  // walked first, two levels below the top
  tree.File("m", "top");
  tree.File("n/deep/y", "deep");
  Unreadable.clear();
  Settings = RunSettings();
  std::vector<std::string> masks{tree.Dos() + "\\*.*"};
  // The stop's address lines, after its first.
  auto stopAt = [&](const std::string& victim) {
    Fault fault;
    fault.What = Fault::ReadFails;
    fault.Inode = InodeOf(tree.Host(victim));
    Outcome one = WalkInChild(masks, 1, fault, io);
    EXPECT_GT(one.Fired, 0) << "the fault never fired";
    EXPECT_EQ(one.Status, ErrDriveNotReady);
    std::vector<std::string> lines;
    std::size_t at = one.Out.find("Runtime error");
    std::istringstream stop(one.Out.substr(at == std::string::npos ? one.Out.size() : at));
    for (std::string line; std::getline(stop, line);) lines.push_back(line);
    return lines;
  };
  std::vector<std::string> top = stopAt("m");
  std::vector<std::string> deep = stopAt("n/deep/y");
  ASSERT_GE(top.size(), 4u);
  ASSERT_GT(deep.size(), top.size()) << "two levels deeper, no line more";
  EXPECT_EQ(deep[0], top[0]);
  EXPECT_TRUE(std::equal(top.end() - 3, top.end(), deep.end() - 3)) << "the outer callers differ";
}

// Files opened ahead of the walk that find no handle left, on the workers or in the lanes of the
// run's own thread, are opened again in their place by the run's own thread, once every file
// still in the lanes is done: files growing in walk order, so that later ones are still in the
// lanes when a refused one comes to be taken back, after a large one, which a worker beside the
// run's own thread may still hold when the run's own lanes have run dry.
TEST(DigestPipeline, OpensAheadWithoutHandlesAreMadeAgainInTheirPlace) {
  TempTree tree;
  TempTree io;
  std::mt19937 random(20261225);
  std::string large(std::size_t{8} << 20, '\0');
  for (char& c : large) c = static_cast<char>(random());
  tree.File("f099", large);
  for (int i = 0; i < 40; ++i) {
    std::string content(static_cast<std::size_t>(i) * 7000, '\0');
    for (char& c : content) c = static_cast<char>(random());
    tree.File("f" + std::to_string(100 + i), content);
  }
  Settings = RunSettings();
  std::vector<std::string> masks{tree.Dos() + "\\*.*"};
  Outcome reference = WalkHere(masks, 1, io);
  ASSERT_EQ(reference.Status, 0);
  Fault fault;
  fault.FirstOpensRunOut = true;
  for (int workers : {1, 2, 8}) {
    // One worker without lanes opens each file in its place, where a refusal is the run's stop.
    if (workers == 1 && !LanesInUse()) continue;
    SCOPED_TRACE(std::to_string(workers) + " workers");
    Outcome outcome = WalkInChild(masks, workers, fault, io);
    EXPECT_EQ(outcome.Status, 0);
    EXPECT_EQ(outcome.Out, reference.Out);
  }
}

// Two large files next to each other in walk order, with small ones around them: a worker digests
// each kept apart from the small files, the second beside the first in the lanes without SIMD when
// it is passed on in time. What it writes is what one worker writes, also when a read of one of
// them fails, whose lane then ends on its own.
TEST(DigestPipeline, LargeFilesKeptApartWriteWhatOneWrites) {
  TempTree tree;
  TempTree io;
  std::mt19937 random(20261226);
  auto randomBytes = [&](std::size_t n) {
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  };
  for (int i = 0; i < 30; ++i) tree.File("a" + std::to_string(100 + i), randomBytes(5000));
  // Two, no more than the threads that digest with two workers: with more queued at once, each
  // goes into the lanes beside the small files.
  const std::size_t large = (std::size_t{9} << 20) + 3;
  for (int i = 0; i < 2; ++i) tree.File("b" + std::to_string(i), randomBytes(large + 64u * i));
  for (int i = 0; i < 30; ++i) tree.File("c" + std::to_string(100 + i), randomBytes(3000));
  Settings = RunSettings();
  std::vector<std::string> masks{tree.Dos() + "\\*.*"};
  for (bool readFails : {false, true}) {
    SCOPED_TRACE(readFails ? "a read of b1 fails" : "no fault");
    Fault fault;
    if (readFails) {
      fault.What = Fault::ReadFails;
      fault.Inode = InodeOf(tree.Host("b1"));
    }
    // Every walk starts from one call, so that the stack below them is the same.
    Outcome outcomes[3];
    const int workers[3] = {1, 2, 8};
    for (int i = 0; i < 3; ++i) outcomes[i] = WalkInChild(masks, workers[i], fault, io);
    const Outcome& one = outcomes[0];
    EXPECT_EQ(one.Status, readFails ? ErrDriveNotReady : 0);
    for (int i = 1; i < 3; ++i) {
      SCOPED_TRACE(std::to_string(workers[i]) + " workers");
      const Outcome& many = outcomes[i];
      if (readFails) {
        EXPECT_GT(many.Fired, 0) << "the fault never fired";
      }
      EXPECT_EQ(many.Status, one.Status);
      EXPECT_EQ(many.Out, one.Out);
    }
  }
}

// A random tree of many small directories several levels deep, with capitals, names that differ
// only in case, links and FIFOs the view leaves out, and directories a pattern enters; gives its
// files' and its directories' host names below the root.
void DeepTree(TempTree& tree, std::mt19937& random, std::vector<std::string>& files,
              std::vector<std::string>& dirs) {
  Unreadable.clear();
  std::uniform_int_distribution<int> pick(0, 9);
  std::vector<std::string> parents{""};
  int dirCount = 15 + pick(random) * 5;
  for (int i = 0; i < dirCount; ++i) {
    const std::string& parent = parents[random() % parents.size()];
    if (std::count(parent.begin(), parent.end(), '/') >= 5) continue;
    std::string name =
        (pick(random) < 3 ? "Dir" : "d") + std::to_string(i % 7) + (pick(random) < 2 ? ".txt" : "");
    std::string dir = parent + name + "/";
    if (std::find(parents.begin(), parents.end(), dir) != parents.end()) continue;
    tree.Dir(dir);
    parents.push_back(dir);
    dirs.push_back(dir.substr(0, dir.size() - 1));
  }
  int fileCount = 20 + pick(random) * 6;
  for (int i = 0; i < fileCount; ++i) {
    const std::string& dir = parents[random() % parents.size()];
    std::string name = dir + (pick(random) < 5 ? "f" : "F") + std::to_string(i % 13) +
                       (pick(random) < 5 ? ".txt" : ".bin");
    std::string content;
    if (pick(random) < 3 && !files.empty()) {
      content = tree.Read(files[random() % files.size()]);
    } else {
      content.resize(
          static_cast<std::size_t>(pick(random) < 8 ? random() % 3000 : random() % 90000));
      for (char& c : content) c = static_cast<char>(random());
    }
    if (std::find(files.begin(), files.end(), name) != files.end()) continue;
    tree.File(name, content);
    files.push_back(name);
    if (pick(random) == 0) MakeUnreadable(tree, name);
  }
  for (int i = 0; i < 4; ++i) {
    const std::string& dir = parents[random() % parents.size()];
    std::string at = tree.Host(dir + "zz" + std::to_string(i));
    if (i % 2 == 0) {
      symlink(files.empty() ? "/" : tree.Host(files[0]).c_str(), at.c_str());
    } else {
      mkfifo(at.c_str(), 0644);
    }
  }
}

// The faults of the read-ahead's walks, each chosen by the file or directory it hits.
struct AheadCase {
  const char* Name;
  Fault::Kind What;
  int Error;    // the errno it gives; for scarce descriptors, how many are spare
  bool OnWalk;  // whether the walk meets it, not only the read-ahead
  int Status;   // how it ends the walk
};

const AheadCase AheadCases[] = {
    {"no fault", Fault::None, 0, false, 0},
    {"an unreadable directory", Fault::DirectoryOpenFails, EACCES, true, 0},
    {"a directory's open fails with EIO", Fault::DirectoryOpenFails, EIO, true, ErrDriveNotReady},
    {"a directory's open fails with ENOMEM", Fault::DirectoryOpenFails, ENOMEM, true,
     ErrOutOfMemory},
    {"a directory's open fails with EMFILE", Fault::DirectoryOpenFails, EMFILE, true,
     ErrTooManyOpenFiles},
    {"a directory's read fails with EIO", Fault::DirectoryReadFails, EIO, true, ErrDriveNotReady},
    {"a directory's read fails with ENOMEM", Fault::DirectoryReadFails, ENOMEM, true,
     ErrOutOfMemory},
    {"a directory's read fails with EMFILE", Fault::DirectoryReadFails, EMFILE, true,
     ErrTooManyOpenFiles},
    {"a directory's read is refused", Fault::DirectoryReadFails, EACCES, true, 0},
    {"a file's open fails", Fault::OpenFails, EACCES, true, 0},
    {"a file's open finds no descriptor", Fault::OpenRunsOut, EMFILE, true, ErrTooManyOpenFiles},
    {"a file's read fails", Fault::ReadFails, EIO, true, ErrDriveNotReady},
    {"the read-ahead has no memory", Fault::AllocationsAheadFail, 0, false, 0},
    {"descriptors are scarce", Fault::DescriptorsScarce, 16, false, 0},
    {"descriptors are too few for the walk", Fault::DescriptorsScarce, 6, false,
     ErrTooManyOpenFiles},
};

// Walks of deep random trees by one worker and by eight, whose walk takes the directories read
// ahead, with a fault at a random file or directory: the same bytes, the same stop, each fault
// met where the one-worker walk meets it.
TEST(DigestPipeline, SearchesReadAheadWriteWhatOneWrites) {
  std::mt19937 random(20261225);
  int faultsAhead = 0;
  int readsAhead = 0;
  int outOfDescriptors = 0;
  const int rounds = 2 * static_cast<int>(std::size(AheadCases));
  std::string notRun;
  for (int round = 0; round < rounds; ++round) {
    const AheadCase& c = AheadCases[round % std::size(AheadCases)];
    SCOPED_TRACE("round " + std::to_string(round) + ": " + c.Name);
    if (c.What == Fault::DescriptorsScarce && SanitizedBuild) {
      notRun += std::string(" ") + c.Name + ";";
      continue;
    }
    TempTree tree;
    TempTree io;
    std::vector<std::string> files, dirs;
    DeepTree(tree, random, files, dirs);
    RunSettings settings;
    settings.Verbosity = round % 3 == 0 ? 2 : 0;
    settings.MinSize = round % 4 == 3 ? 500 : 0;
    Settings = settings;
    std::vector<std::string> masks{tree.Dos() + "\\*.*"};
    if (round % 3 == 1) masks.push_back(tree.Dos() + "\\*.txt");
    if (round % 5 == 2 && !dirs.empty()) masks.push_back(tree.Dos(dirs[0]) + "\\*.*");

    Fault fault;
    fault.What = c.What;
    fault.Error = c.Error;
    fault.Watch = true;
    const std::string& dir = dirs.empty() ? files[0] : dirs[random() % dirs.size()];
    // A file the walk accepts, which it opens and reads.
    std::vector<std::string> accepted;
    for (const std::string& f : files) {
      if (ReadByTheWalk(tree, f, settings.MinSize)) accepted.push_back(f);
    }
    const std::string& file = accepted.empty() ? files[0] : accepted[random() % accepted.size()];
    if (c.What == Fault::DirectoryOpenFails) fault.Name = fs::path(dir).filename().string();
    if (c.What == Fault::DirectoryReadFails) fault.DirInode = InodeOf(tree.Host(dir));
    if (c.What == Fault::OpenFails || c.What == Fault::OpenRunsOut) {
      fault.Name = fs::path(file).filename().string();
    }
    if (c.What == Fault::ReadFails) fault.Inode = InodeOf(tree.Host(file));
    Outcome outcomes[2];
    for (int many = 0; many < 2; ++many) {
      outcomes[many] = WalkInChild(masks, many == 1 ? 8 : 1, fault, io);
    }
    faultsAhead += Shared->FaultsAhead.load();
    readsAhead += Shared->ReadsAhead.load();
    outOfDescriptors += Shared->OutOfDescriptors.load();
    if (c.OnWalk) {
      EXPECT_GT(outcomes[0].Fired, 0) << "the fault never fired";
      EXPECT_GT(outcomes[1].Fired, 0) << "the fault never fired with eight workers";
    }
    EXPECT_EQ(outcomes[0].Status, c.Status) << outcomes[0].Out;
    EXPECT_EQ(outcomes[0].Status, outcomes[1].Status);
    EXPECT_EQ(outcomes[0].Out, outcomes[1].Out);
    Settings = RunSettings();
  }
  // The read-ahead did read ahead, and met faults there, which changed nothing.
  EXPECT_GT(readsAhead, 0);
  EXPECT_GT(faultsAhead, 0);
  if (!SanitizedBuild) {
    EXPECT_GT(outOfDescriptors, 0);
  }
  if (!notRun.empty()) {
    GTEST_SKIP() << "rounds not run, since the sanitizers' checks need descriptors of their own:"
                 << notRun;
  }
}

// Under a limit of descriptors the one-worker walk fits, eight workers fit it too: when the walk
// finds no descriptor free, the files in flight are digested and give theirs back first. Their
// reads wait until the walk has run out, so that they hold their descriptors then.
TEST(DigestPipeline, FilesInFlightGiveTheirDescriptorsBackToTheWalk) {
  if (SanitizedBuild) GTEST_SKIP() << "the sanitizers' checks need descriptors of their own";
  TempTree tree;
  TempTree io;
  for (int i = 0; i < 40; ++i) tree.File("f" + std::to_string(i), std::string(5000 + i, 'a'));
  for (int i = 0; i < 10; ++i) {
    tree.File("d/e/g" + std::to_string(i), std::string(i % 3 * 1000, 'b'));
  }
  Unreadable.clear();
  Settings = RunSettings();
  Settings.Verbosity = 2;
  Fault fault;
  fault.What = Fault::DescriptorsScarce;
  fault.Error = 16;
  fault.HoldReads = true;
  std::vector<std::string> masks{tree.Dos() + "\\*.*"};
  Outcome one = WalkInChild(masks, 1, fault, io);
  Outcome many = WalkInChild(masks, 8, fault, io);
  EXPECT_GT(many.OutOfDescriptors, 0) << "the walk never ran out of descriptors";
  EXPECT_EQ(one.Status, 0) << one.Out;
  EXPECT_EQ(many.Status, 0) << many.Out;
  EXPECT_EQ(many.Out, one.Out);
  Settings = RunSettings();
}

}  // namespace
