// The searches read ahead against the walk's own: what they deliver, entry by entry and field by
// field, is what a search without read-ahead delivers; a failure met ahead is never reported from
// there; and a process out of descriptors gets those held ahead back first. The large files
// digested ahead: only those the walk reaches, each digest taken only for the very file read. Each
// case runs in the test process, with the host calls watched through the call table; the threads
// ahead are ended and joined after it, so that the next case starts them afresh.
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
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/ahead/walk_order_key.h"
#include "platform/platform.h"
#include "platform/posix/syscalls.h"
#include "scan/digest_engine.h"
#include "scan/large_files.h"
#include "tests/support/ahead_fixture.h"
#include "tests/support/counted_new.h"
#include "tests/support/sanitized.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;

namespace {

// A directory a read-ahead thread opened (or tried to): its parent's inode and its name, told
// by Noted once they are written.
struct Opened {
  std::atomic<bool> Noted;
  ino_t Parent;
  char Name[64];
};

// What the child's host calls met, in memory shared with the parent.
struct Watch {
  std::atomic<int> AheadReads;  // directories read to their end on a read-ahead thread
  std::atomic<int> WalkReads;   // and on the walk's own
  std::atomic<int> FaultsAhead;
  std::atomic<int> NewsAhead;             // allocations through operator new on a read-ahead thread
  std::atomic<int> WalkOutOfDescriptors;  // opens of the walk's that found no descriptor free
  std::atomic<int> ReliefCalls;
  std::atomic<int> OpenedCount;
  std::atomic<int> OpensAfterClose;  // opens ahead begun after the walk closed the search above
  std::atomic<int> CountedReads;     // reads to the end of the directory CountedDir, on any thread
  Opened OpenedAhead[1024];
};

// The fault the child's read-ahead threads meet (never the walk's thread).
struct Fault {
  enum Kind { None, OpenFails, ReadFails, AllocationFails } What = None;
  int Error = 0;
  const char* Name = "";
};

Watch* Seen = nullptr;
Fault Armed;
ino_t CountedDir = 0;
pthread_t WalkThread;

// Whether the caller is the walk's own thread, the child's first.
bool OnWalk() {
  return pthread_equal(pthread_self(), WalkThread) != 0;
}

// Whether the child watches operator new: the process's new handler is the out-of-memory stop,
// which a read-ahead thread must never come to.
bool WatchingNew = false;

}  // namespace

// Every allocation of the test program, counted when a read-ahead thread makes it.
void NoteNew() {
  if (WatchingNew && !OnWalk()) ++Seen->NewsAhead;
}

namespace {

// The inode of an open file, or 0.
ino_t InodeOf(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// Notes a directory a read-ahead thread opens, for the walk that waits for it.
void NoteOpenedAhead(int dirFd, const char* name) {
  int slot = Seen->OpenedCount.fetch_add(1);
  if (slot >= 1024) return;
  Opened& o = Seen->OpenedAhead[slot];
  o.Parent = InodeOf(dirFd);
  std::snprintf(o.Name, sizeof o.Name, "%s", name);
  o.Noted.store(true, std::memory_order_release);
}

// The open of the call table: notes and fails the read-ahead's, counts the walk's that find no
// descriptor.
int WatchingOpenAt(int dirFd, const char* name, int flags, mode_t mode) {
  bool listing = (flags & O_DIRECTORY) != 0 && (flags & O_PATH) == 0;
  if (!OnWalk() && listing) {
    int saved = errno;
    NoteOpenedAhead(dirFd, name);
    errno = saved;
    if (Armed.What == Fault::OpenFails) {
      ++Seen->FaultsAhead;
      errno = Armed.Error;
      return -1;
    }
  }
  int fd = HostCalls.OpenAt(dirFd, name, flags, mode);
  if (fd < 0 && errno == EMFILE && OnWalk()) ++Seen->WalkOutOfDescriptors;
  return fd;
}

// A directory the child turns into a link to another just before a thread ahead opens it.
struct Swap {
  const char* Path = nullptr;  // as the thread names it, below its root
  std::string Host, Target;
} Swapped;

// A directory whose open ahead waits until the walk has closed the search above it.
const char* HeldOpen = nullptr;
std::atomic<bool> WalkClosed{false};

// The open below a directory that the large files ahead use: fails theirs like the read-ahead's.
int WatchingOpenBeneath(int dirFd, const char* path, int flags, std::uint64_t resolve) {
  if (!OnWalk() && WalkClosed.load()) ++Seen->OpensAfterClose;
  if (!OnWalk() && HeldOpen != nullptr && std::strcmp(path, HeldOpen) == 0) {
    ++Seen->FaultsAhead;
    while (!WalkClosed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!OnWalk() && Swapped.Path != nullptr && std::strcmp(path, Swapped.Path) == 0) {
    std::rename(Swapped.Host.c_str(), (Swapped.Host + ".gone").c_str());
    if (symlink(Swapped.Target.c_str(), Swapped.Host.c_str()) == 0) ++Seen->FaultsAhead;
  }
  if (!OnWalk() && Armed.What == Fault::OpenFails) {
    ++Seen->FaultsAhead;
    errno = Armed.Error;
    return -1;
  }
  return HostCalls.OpenBeneath(dirFd, path, flags, resolve);
}

// The directory read of the call table: fails the read-ahead's, counts each thread's whole reads.
dirent* WatchingReadDir(DIR* dir) {
  if (!OnWalk() && Armed.What == Fault::ReadFails) {
    ++Seen->FaultsAhead;
    errno = Armed.Error;
    return nullptr;
  }
  dirent* d = HostCalls.ReadDir(dir);
  if (d == nullptr && errno == 0) {
    ++(OnWalk() ? Seen->WalkReads : Seen->AheadReads);
    if (CountedDir != 0 && InodeOf(dirfd(dir)) == CountedDir) ++Seen->CountedReads;
  }
  return d;
}

// The allocation of the call table: fails the read-ahead's.
void* WatchingMalloc(std::size_t size) {
  if (!OnWalk() && Armed.What == Fault::AllocationFails) {
    ++Seen->FaultsAhead;
    return nullptr;
  }
  return HostCalls.Malloc(size);
}

// The relief of the files in flight, which has none to give.
bool CountingRelief() {
  ++Seen->ReliefCalls;
  return false;
}

// Whether a read-ahead thread has opened (or tried to open) name below the directory dirHost.
bool OpenedAhead(const std::string& dirHost, const std::string& name) {
  struct stat st;
  if (stat(dirHost.c_str(), &st) != 0) return false;
  int n = std::min(Seen->OpenedCount.load(), 1024);
  for (int i = 0; i < n; ++i) {
    const Opened& o = Seen->OpenedAhead[i];
    if (o.Noted.load(std::memory_order_acquire) && o.Parent == st.st_ino && name == o.Name) {
      return true;
    }
  }
  return false;
}

// Walks a directory as the walk does, one search per level; with ahead set, each subdirectory
// (but the one at unread) is entered only once a read-ahead thread has taken it up. Gives every
// entry's fields and every search's last status.
void Visit(const TempTree& tree, const std::string& rel, const std::string& pattern,
           std::uint8_t attrs, bool ahead, std::string& out, const std::string& unread = "") {
  std::string dir = tree.Dos(rel) + "\\";
  SearchEntry entry;
  SearchFirst(dir + pattern, attrs, entry);
  while (SearchStatus == 0) {
    std::string name(entry.Name.View());
    out += dir + name + " " + std::to_string(entry.Attr) + " " + std::to_string(entry.Time) + " " +
           std::to_string(entry.Size) + "\n";
    if ((entry.Attr & AttrDirectory) != 0 && name != "." && name != "..") {
      std::string below = rel + "/" + name;
      if (ahead && below != unread) WaitUntil([&] { return OpenedAhead(tree.Host(rel), name); });
      Visit(tree, below, pattern, attrs, ahead, out, unread);
    }
    SearchNext(entry);
  }
  out += "status " + std::to_string(SearchStatus) + "\n";
  SearchClose(entry);
}

struct Outcome {
  std::string Out;
  int Left = -1;  // descriptors open after the case and the end of its threads, beyond before it
};

// How many descriptors the process holds.
int OpenDescriptors() {
  int count = 0;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) count += fd.exists() ? 1 : 0;
  return count;
}

// The first line where two outputs differ, with its number, or empty when they are equal.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::size_t line = 1, start = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) {
      std::size_t endA = a.find('\n', start), endB = b.find('\n', start);
      return "line " + std::to_string(line) + ": \"" + a.substr(start, endA - start) +
             "\" against \"" + b.substr(start, endB - start) + "\"";
    }
    if (a[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  if (a.size() == b.size()) return "";
  return "line " + std::to_string(line) + ": one output ends there";
}

// Runs body with the host calls watched and, with threads, that many read-ahead threads, which
// body may join with the large files ahead; every thread ahead is ended once it returns, and the
// watch taken off. What body gives is the output.
Outcome Watched(int threads, const Fault& fault, const std::function<std::string()>& body) {
  int before = OpenDescriptors();
  Seen->~Watch();
  new (Seen) Watch{};
  WalkThread = pthread_self();
  Armed = fault;
  Sys.OpenAt = WatchingOpenAt;
  Sys.OpenBeneath = WatchingOpenBeneath;
  Sys.ReadDir = WatchingReadDir;
  Sys.Malloc = WatchingMalloc;
  WatchingNew = true;
  Outcome outcome;
  outcome.Out = WithThreadsAhead(threads, body);
  WatchingNew = false;
  Sys = HostCalls;
  outcome.Left = OpenDescriptors() - before;
  SetHandleRelief(ReliefFilesInFlight, nullptr);
  Armed = Fault();
  Swapped = Swap();
  HeldOpen = nullptr;
  WalkClosed = false;
  return outcome;
}

class SearchAhead : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    void* shared =
        mmap(nullptr, sizeof(Watch), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    Seen = new (shared) Watch{};
    // The host's root, which the view holds open for the process from its first name on.
    std::string host;
    HostPathOf("c:\\", host);
  }
  static void TearDownTestSuite() {
    Seen->~Watch();
    munmap(Seen, sizeof(Watch));
    Seen = nullptr;
  }

  // What the view shows of a directory and what it leaves out, at rel.
  void Mix(const std::string& rel) {
    tree.File(rel + "/A.txt", "a");
    tree.File(rel + "/b.TXT", "bb");
    tree.File(rel + "/c.txt", "lower");
    tree.File(rel + "/C.TXT", "upper");
    tree.File(rel + "/Dd.txt", "first");
    tree.File(rel + "/dD.txt", "second");
    tree.File(rel + "/.hidden", "h");
    tree.File(rel + "/.hdir/x.txt", "x");
    tree.File(rel + "/locked.bin", "l");
    ASSERT_EQ(chmod(tree.Host(rel + "/locked.bin").c_str(), 0444), 0);
    ASSERT_EQ(symlink("b.TXT", tree.Host(rel + "/link.txt").c_str()), 0);
    ASSERT_EQ(symlink(".", tree.Host(rel + "/dirlink").c_str()), 0);
    ASSERT_EQ(mkfifo(tree.Host(rel + "/fifo").c_str(), 0644), 0);
    tree.File(rel + "/bad\nname/x", "x");
    tree.File(rel + "/bad\\name", "x");
    tree.Dir(rel + "/empty");
    tree.File(rel + "/Case/upper", "u");
    tree.File(rel + "/case/lower", "l");
    tree.File(rel + "/Dir/inside", "i");  // collides with the file dir, which the view shows
    tree.File(rel + "/dir", "file");
    tree.File(rel + "/sub3.txt/y.txt", "y");
    // The view's order of bytes past the letters, and of names that share a long start.
    for (const char* name :
         {"\xc3\xa9t\xc3\xa9.txt", "_under", "~tilde", "[bracket", "Zeta", "zeta2",
          "a-long-shared-start-1", "A-LONG-shared-start-2", "a-long-shared-start"}) {
      tree.File(rel + "/" + name, name);
    }
  }

  // A tree several levels deep below top (the temporary directory above it changes as other
  // programs run), with what the view shows and leaves out at several of them.
  void MakeTree() {
    MakeDeepTree(tree, [this](const std::string& rel) { Mix(rel); });
    // Long enough for the read-ahead's threads to share the judging of its entries.
    for (int i = 0; i < 1500; ++i) {
      tree.File("top/Sub2/long/" + std::string(i % 7 == 0 ? "L" : "l") + std::to_string(i % 1400) +
                    (i % 5 == 0 ? ".TXT" : ".dat"),
                std::to_string(i));
    }
  }

  TempTree tree;
};

// Every mask and attribute set a walk may use: what is read ahead is what the walk's own search
// reads, and every directory below the first is taken from the read-ahead.
TEST_F(SearchAhead, DeliversWhatTheWalksOwnSearchDelivers) {
  MakeTree();
  for (const MaskCase& c : EveryMaskCase) {
    SCOPED_TRACE(std::string(c.Pattern) + " attrs " + std::to_string(c.Attrs));
    Outcome own = Watched(0, Fault(), [&] {
      std::string out;
      Visit(tree, "top", c.Pattern, c.Attrs, false, out);
      return out;
    });
    int ownReads = Seen->WalkReads.load();
    Outcome ahead = Watched(4, Fault(), [&] {
      std::string out;
      Visit(tree, "top", c.Pattern, c.Attrs, true, out);
      return out;
    });
    EXPECT_EQ(own.Left, 0);
    EXPECT_EQ(ahead.Left, 0);
    EXPECT_EQ(FirstDifference(ahead.Out, own.Out), "");
    // The walk read only the directory it started from; the read-ahead read all the others.
    EXPECT_EQ(Seen->WalkReads.load(), 1);
    EXPECT_EQ(Seen->NewsAhead.load(), 0) << "a read-ahead thread allocated through operator new";
    EXPECT_EQ(Seen->AheadReads.load(), ownReads - 1);
  }
}

// Below the deepest place a key holds nothing is read ahead: the walk reads the next directory
// itself, and what is below that is read ahead again, before the directories of the mask's top
// that come after it in the walk, though those fill the bounds.
TEST_F(SearchAhead, BelowTheDeepestKeyTheWalkReadsOneDirectoryItself) {
  std::string deep = "top";
  std::string unread;
  for (int depth = 1; depth <= WalkOrderKey::MaxDepth + 3; ++depth) {
    deep += "/c";
    if (depth == WalkOrderKey::MaxDepth + 1) unread = deep;
    tree.File(deep + "/f" + std::to_string(depth), std::to_string(depth));
  }
  for (int i = 0; i < 70; ++i) tree.File("top/z" + std::to_string(100 + i) + "/f", "z");
  Outcome own = Watched(0, Fault(), [&] {
    std::string out;
    Visit(tree, "top", "*.*", 0x35, false, out);
    return out;
  });
  Outcome ahead = Watched(4, Fault(), [&] {
    std::string out;
    Visit(tree, "top", "*.*", 0x35, true, out, unread);
    return out;
  });
  EXPECT_EQ(own.Left, 0);
  EXPECT_EQ(ahead.Left, 0);
  EXPECT_EQ(FirstDifference(ahead.Out, own.Out), "");
  EXPECT_EQ(Seen->WalkReads.load(), 2) << "the walk read more than the top and " << unread;
  EXPECT_FALSE(OpenedAhead(tree.Host(unread.substr(0, unread.size() - 2)), "c"));
  EXPECT_EQ(Seen->NewsAhead.load(), 0) << "a read-ahead thread allocated through operator new";
}

// Searches each subdirectory of top with another pattern or other attributes than top's own
// search, once a read-ahead thread has taken it up: the entries of top and of each child.
std::string VisitChildrenOtherwise(const TempTree& tree, std::uint8_t attrs,
                                   const std::string& childPattern, std::uint8_t childAttrs,
                                   bool ahead) {
  std::string out;
  std::string dir = tree.Dos("top") + "\\";
  SearchEntry entry;
  for (SearchFirst(dir + "*.*", attrs, entry); SearchStatus == 0; SearchNext(entry)) {
    std::string name(entry.Name.View());
    out += name + "\n";
    if ((entry.Attr & AttrDirectory) == 0 || name == "." || name == "..") continue;
    if (ahead) WaitUntil([&] { return OpenedAhead(tree.Host("top"), name); });
    SearchEntry child;
    for (SearchFirst(dir + name + "\\" + childPattern, childAttrs, child); SearchStatus == 0;
         SearchNext(child)) {
      out += "  " + std::string(child.Name.View()) + " " + std::to_string(child.Attr) + "\n";
    }
    SearchClose(child);
  }
  SearchClose(entry);
  return out;
}

// What was read ahead for one pattern and attribute set is never what a search for others
// delivers: such a search below a recorded one is the walk's own read.
TEST_F(SearchAhead, AChildSearchedOtherwiseIsTheWalksOwnRead) {
  MakeTree();
  const struct {
    const char* Pattern;
    std::uint8_t Attrs;
  } children[] = {{"*.TXT", 0x35}, {"*.*", 0x37}};
  for (const auto& c : children) {
    SCOPED_TRACE(std::string(c.Pattern) + " attrs " + std::to_string(c.Attrs));
    Outcome own = Watched(
        0, Fault(), [&] { return VisitChildrenOtherwise(tree, 0x35, c.Pattern, c.Attrs, false); });
    int ownReads = Seen->WalkReads.load();
    Outcome ahead = Watched(
        4, Fault(), [&] { return VisitChildrenOtherwise(tree, 0x35, c.Pattern, c.Attrs, true); });
    EXPECT_EQ(FirstDifference(ahead.Out, own.Out), "");
    EXPECT_EQ(Seen->WalkReads.load(), ownReads);
    EXPECT_EQ(ahead.Left, 0);
  }
}

// A directory the read-ahead cannot open or read, or has no memory for, is read by the walk
// itself in its place: the same entries, and no stop, whatever failed ahead.
TEST_F(SearchAhead, AFailureAheadIsTheWalksOwnReadInstead) {
  MakeTree();
  Outcome own = Watched(0, Fault(), [&] {
    std::string out;
    Visit(tree, "top", "*.*", 0x35, false, out);
    return out;
  });
  int ownReads = Seen->WalkReads.load();
  ASSERT_EQ(own.Left, 0);
  const Fault faults[] = {
      {Fault::OpenFails, EIO, "open: EIO"},       {Fault::OpenFails, EMFILE, "open: EMFILE"},
      {Fault::OpenFails, ENOMEM, "open: ENOMEM"}, {Fault::OpenFails, EACCES, "open: EACCES"},
      {Fault::ReadFails, EIO, "read: EIO"},       {Fault::ReadFails, ENOMEM, "read: ENOMEM"},
      {Fault::ReadFails, EMFILE, "read: EMFILE"}, {Fault::AllocationFails, 0, "allocation"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.Name);
    // Without memory the read-ahead takes up no directory at all: the walk waits for none.
    bool opens = fault.What != Fault::AllocationFails;
    Outcome ahead = Watched(4, fault, [&] {
      std::string out;
      Visit(tree, "top", "*.*", 0x35, opens, out);
      return out;
    });
    EXPECT_EQ(ahead.Left, 0);
    EXPECT_EQ(FirstDifference(ahead.Out, own.Out), "");
    EXPECT_GT(Seen->FaultsAhead.load(), 0) << "the fault never fired ahead";
    // Nothing was taken from the read-ahead: the walk read every directory itself.
    EXPECT_EQ(Seen->WalkReads.load(), ownReads);
    EXPECT_EQ(Seen->NewsAhead.load(), 0) << "a read-ahead thread allocated through operator new";
  }
}

// The lowest descriptor number free now: the limit that leaves the process none.
rlim_t NoneLeft() {
  int fd = dup(0);
  if (fd < 0) return 0;
  close(fd);
  return static_cast<rlim_t>(fd);
}

// The walk's open of a file of the view with no descriptor left to the process: "open" and its
// code.
std::string OpenWithNoneLeft(const std::string& dos) {
  rlimit before;
  getrlimit(RLIMIT_NOFILE, &before);
  rlimit none = before;
  none.rlim_cur = NoneLeft();
  setrlimit(RLIMIT_NOFILE, &none);
  ByteFile file;
  std::string out = "open " + std::to_string(OpenRead(file, dos)) + "\n";
  CloseFile(file);
  setrlimit(RLIMIT_NOFILE, &before);
  return out;
}

// Out of descriptors, an open of the walk's first takes back those the read-ahead holds, and asks
// the relief of the files in flight only when that was not enough; the walk then reads the rest
// itself, as a walk without read-ahead does.
TEST_F(SearchAhead, DescriptorsHeldAheadAreGivenBackFirst) {
  if (SanitizedBuild) GTEST_SKIP() << "the sanitizers' checks need descriptors of their own";
  tree.File("a.txt", "a");
  for (int i = 0; i < 80; ++i) tree.File("d" + std::to_string(100 + i) + "/f", "f");
  auto body = [&](bool ahead) {
    SetHandleRelief(ReliefFilesInFlight, CountingRelief);
    std::string dir = tree.Dos() + "\\";
    SearchEntry entry;
    SearchFirst(dir + "*.*", 0x35, entry);
    std::string out;
    // Enough read ahead to fill the read-ahead's bounds.
    if (ahead) WaitUntil([] { return Seen->AheadReads.load() >= 60; });
    out += OpenWithNoneLeft(dir + "a.txt");
    while (SearchStatus == 0) {
      std::string name(entry.Name.View());
      out += name + "\n";
      if ((entry.Attr & AttrDirectory) != 0 && name != "." && name != "..") {
        Visit(tree, name, "*.*", 0x35, false, out);
      }
      SearchNext(entry);
    }
    SearchClose(entry);
    return out;
  };
  Outcome own = Watched(0, Fault(), [&] { return body(false); });
  Outcome ahead = Watched(4, Fault(), [&] { return body(true); });
  EXPECT_EQ(own.Left, 0);
  EXPECT_EQ(ahead.Left, 0);
  // Without read-ahead there is nothing to give back: the open finds no descriptor (4).
  std::string refused = "open 4\n";
  std::size_t at = own.Out.find(refused);
  ASSERT_NE(at, std::string::npos) << own.Out;
  EXPECT_EQ(FirstDifference(ahead.Out, own.Out.replace(at, refused.size(), "open 0\n")), "");
  EXPECT_GT(Seen->WalkOutOfDescriptors.load(), 0) << "the walk never ran out of descriptors";
  EXPECT_EQ(Seen->ReliefCalls.load(), 0) << "the files' relief was asked before the read-ahead's";
}

// Whether a digest was made ahead of the file at host (opened as the walk opens it), and whether
// it is the file's own: "made", "none", or what went wrong.
std::string MadeAhead(const std::string& host) {
  ByteFile file;
  int code = OpenReadOutsideView(file, host);
  if (code != 0) return "cannot open " + std::to_string(code);
  unsigned char digest[16];
  bool made = DigestMadeAhead(file, digest);
  CloseFile(file);
  if (!made) return "none";
  return Hex(digest) == Md5Hex(ReadAll(host)) ? "made" : "made, but wrong";
}

// The look below top with the pattern, and what the walk's open finds made of each of rels.
std::string DigestedBelowTop(const TempTree& tree, const std::string& pattern, std::int64_t minSize,
                             std::int64_t maxSize, const std::vector<std::string>& rels,
                             const std::function<void()>& between = {}) {
  return ::DigestedBelowTop(
      tree.Dos("top"), pattern, minSize, maxSize, rels,
      [&](const std::string& rel) { return MadeAhead(tree.Host(rel)); }, between);
}

// Large files below the top of a mask are digested ahead when the walk will reach them (its
// pattern, in the names of the subdirectories too, its attributes, its sizes), never through a
// link, and a digest is taken only while the file is the one that was read.
TEST_F(SearchAhead, LargeFilesAreDigestedAheadOnlyAsTheWalkWouldReachThem) {
  constexpr std::size_t K = 1024;
  tree.File("outside/big", Noise(200 * K, 1));
  tree.File("outside/inner/big", Noise(200 * K, 2));
  const struct {
    const char* Rel;
    std::size_t Size;
    const char* AllNames;  // with the pattern *.*
    const char* DatNames;  // with the pattern *.dat
  } files[] = {
      {"top/big1", 200 * K, "made", "none"},           {"top/a/b/c/big2", 300 * K, "made", "none"},
      {"top/a.dat/big3.dat", 150 * K, "made", "made"}, {"top/a.dat/big4", 150 * K, "made", "none"},
      {"top/x/big5.dat", 150 * K, "made", "none"},  // in a directory *.dat does not enter
      {"top/small", 99 * K, "none", "none"},           {"top/over.dat", 501 * K, "none", "none"},
      {"top/.hidden/big6", 200 * K, "none", "none"},   {"top/changed.dat", 200 * K, "none", "none"},
      {"top/replaced", 200 * K, "none", "none"},
  };
  for (const auto& f : files) tree.File(f.Rel, Noise(f.Size, static_cast<unsigned>(f.Size)));
  ASSERT_EQ(symlink(tree.Host("outside/big").c_str(), tree.Host("top/link.dat").c_str()), 0);
  ASSERT_EQ(symlink(tree.Host("outside/inner").c_str(), tree.Host("top/dirlink").c_str()), 0);
  ASSERT_EQ(mkfifo(tree.Host("top/fifo.dat").c_str(), 0644), 0);
  for (const char* pattern : {"*.*", "*.dat"}) {
    SCOPED_TRACE(pattern);
    std::vector<std::string> rels;
    for (const auto& f : files) rels.emplace_back(f.Rel);
    rels.insert(rels.end(), {"outside/big", "outside/inner/big"});
    Outcome ahead = Watched(2, Fault(), [&] {
      return DigestedBelowTop(tree, pattern, 100 * K, 500 * K, rels, [&] {
        // Changed after it was read: appended to, and another file of the same size renamed over.
        { std::ofstream(tree.Host("top/changed.dat"), std::ios::app) << "more"; }
        tree.File("top/replacement", Noise(200 * K, 9));
        std::rename(tree.Host("top/replacement").c_str(), tree.Host("top/replaced").c_str());
      });
    });
    bool all = std::string(pattern) == "*.*";
    std::string expected = all ? "digested 7\n" : "digested 2\n";
    for (const auto& f : files) {
      expected += std::string(f.Rel) + " " + (all ? f.AllNames : f.DatNames) + "\n";
    }
    expected += "outside/big none\noutside/inner/big none\n";
    EXPECT_EQ(ahead.Left, 0);
    EXPECT_EQ(FirstDifference(ahead.Out, expected), "") << ahead.Out;
    EXPECT_EQ(Seen->NewsAhead.load(), 0) << "a thread ahead allocated through operator new";
  }
}

// A directory that became a link after it was listed is not followed, wherever it leads: not
// when it is the directory opened, nor on the way to one below it.
TEST_F(SearchAhead, LargeFilesAheadNeverGoThroughALink) {
  tree.File("outside/big", Noise(200 * 1024, 4));
  tree.File("outside/deeper/big", Noise(200 * 1024, 6));
  const struct {
    const char* Opened;  // the open ahead just before which top/sub becomes a link to outside
  } cases[] = {{"sub"}, {"sub/deeper"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Opened);
    std::error_code ignored;
    fs::remove(tree.Host("top/sub"), ignored);
    fs::remove_all(tree.Host("top/sub"), ignored);
    fs::remove_all(tree.Host("top/sub.gone"), ignored);
    tree.Dir("top/sub/deeper");
    Outcome ahead = Watched(2, Fault(), [&] {
      Swapped.Path = c.Opened;
      Swapped.Host = tree.Host("top/sub");
      Swapped.Target = tree.Host("outside");
      return DigestedBelowTop(tree, "*.*", 100 * 1024, 0, {"outside/big", "outside/deeper/big"});
    });
    EXPECT_EQ(ahead.Left, 0);
    EXPECT_EQ(ahead.Out, "digested 0\noutside/big none\noutside/deeper/big none\n");
    EXPECT_GT(Seen->FaultsAhead.load(), 0) << "the directory never became a link";
  }
}

// Once the walk has closed the search at the top of a mask, nothing below it is looked through or
// digested ahead any more: the work ahead ends with the mask.
TEST_F(SearchAhead, LargeFilesAheadEndWithTheirMask) {
  tree.File("top/sub/deeper/big", Noise(200 * 1024, 7));
  tree.File("top/sub/big", Noise(200 * 1024, 8));
  Outcome ahead = Watched(2, Fault(), [&] {
    HeldOpen = "sub";
    StartLargeFiles(1, 100 * 1024, 0, nullptr);
    SearchEntry entry;
    SearchFirst(tree.Dos("top") + "\\*.*", 0x35, entry);
    while (Seen->FaultsAhead.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    SearchClose(entry);
    WalkClosed = true;
    std::string out = "digested " + std::to_string(AwaitAhead()) + "\n";
    for (const char* rel : {"top/sub/big", "top/sub/deeper/big"}) {
      out += std::string(rel) + " " + MadeAhead(tree.Host(rel)) + "\n";
    }
    return out;
  });
  EXPECT_EQ(ahead.Left, 0);
  EXPECT_EQ(ahead.Out, "digested 0\ntop/sub/big none\ntop/sub/deeper/big none\n");
  EXPECT_GT(Seen->FaultsAhead.load(), 0) << "the open ahead was never held";
  EXPECT_EQ(Seen->OpensAfterClose.load(), 0) << "looked further below a closed mask";
}

// Whatever fails ahead (an open, a directory's read, memory), no digest is made of that file, the
// walk's own open finds none, and nothing is reported from there.
TEST_F(SearchAhead, AFailureOfTheLargeFilesAheadLeavesTheFileToTheWalk) {
  tree.File("top/sub/big", Noise(200 * 1024, 3));
  const Fault faults[] = {{Fault::OpenFails, EIO, "open: EIO"},
                          {Fault::OpenFails, EMFILE, "open: EMFILE"},
                          {Fault::ReadFails, EIO, "read: EIO"},
                          {Fault::AllocationFails, 0, "allocation"}};
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.Name);
    Outcome ahead = Watched(
        2, fault, [&] { return DigestedBelowTop(tree, "*.*", 100 * 1024, 0, {"top/sub/big"}); });
    EXPECT_EQ(ahead.Left, 0);
    EXPECT_EQ(ahead.Out, "digested 0\ntop/sub/big none\n");
    EXPECT_GT(Seen->FaultsAhead.load(), 0) << "the fault never fired ahead";
  }
}

// A long directory the large files ahead read whole (their look is breadth first) is handed to
// the read-ahead, which takes it when it comes to that directory instead of reading it again; the
// walk gets the same entries. Seventy directories come first in the walk's order, more than the
// read-ahead holds, so that its one thread reaches the long one only after the look through the
// tree.
TEST_F(SearchAhead, ALongDirectoryReadWholeAheadIsNotReadAgain) {
  for (int i = 0; i < 70; ++i) tree.File("top/a/d" + std::to_string(100 + i) + "/f.txt", "f");
  for (int i = 0; i < 2100; ++i) {
    tree.File("top/long/" + std::string(i % 3 == 0 ? "N" : "n") + std::to_string(i) + ".txt",
              std::to_string(i % 7));
  }
  struct stat st;
  ASSERT_EQ(stat(tree.Host("top/long").c_str(), &st), 0);
  CountedDir = st.st_ino;
  // The walk below one search of top, the top of its mask.
  auto walk = [&](bool ahead) {
    std::string out;
    SearchEntry top;
    SearchFirst(tree.Dos("top") + "\\*.*", 0x35, top);
    if (ahead) out += "looked through " + std::to_string(AwaitAhead() >= 0) + "\n";
    for (; SearchStatus == 0; SearchNext(top)) {
      std::string name(top.Name.View());
      if (name == "." || name == "..") continue;
      if (ahead) WaitUntil([&] { return OpenedAhead(tree.Host("top"), name); });
      Visit(tree, "top/" + name, "*.*", 0x35, ahead, out);
    }
    SearchClose(top);
    return out;
  };
  Outcome own = Watched(0, Fault(), [&] { return "looked through 1\n" + walk(false); });
  EXPECT_EQ(Seen->CountedReads.load(), 1);
  Outcome ahead = Watched(1, Fault(), [&] {
    StartLargeFiles(1, std::int64_t{1} << 40, 0, nullptr);
    return walk(true);
  });
  CountedDir = 0;
  EXPECT_EQ(own.Left, 0);
  EXPECT_EQ(ahead.Left, 0);
  EXPECT_EQ(FirstDifference(ahead.Out, own.Out), "");
  EXPECT_EQ(Seen->CountedReads.load(), 1) << "the long directory was read again";
  EXPECT_EQ(Seen->WalkReads.load(), 1);
  EXPECT_EQ(Seen->NewsAhead.load(), 0) << "a thread ahead allocated through operator new";
}

// Out of descriptors, the walk's open takes back those the large files ahead hold, even in the
// middle of a read, and a file whose digest was not finished is the walk's to read.
TEST_F(SearchAhead, DescriptorsHeldForLargeFilesAreGivenBackFirst) {
  if (SanitizedBuild) GTEST_SKIP() << "the sanitizers' checks need descriptors of their own";
  tree.File("top/a.txt", "a");
  tree.Dir("top/sub");
  { std::ofstream(tree.Host("top/sub/huge")); }
  fs::resize_file(tree.Host("top/sub/huge"), 64ull << 30);
  Outcome ahead = Watched(1, Fault(), [&] {
    SetHandleRelief(ReliefFilesInFlight, CountingRelief);
    StartLargeFiles(1, 1 << 20, 0, nullptr);
    DigestEngine* engine = NewDigestEngine(false);
    SearchEntry entry;
    SearchFirst(tree.Dos("top") + "\\*.*", 0x35, entry);
    std::thread digester([&] { AwaitLargeFiles(*engine); });
    std::string out;
    std::string huge = tree.Host("top/sub/huge");
    // The huge file's read under way: a descriptor of its own and of its root held ahead.
    bool reading = WaitUntil([&] {
      for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        if (fs::read_symlink(fd.path(), ignored) == huge) return true;
      }
      return false;
    });
    out += std::string("reading ") + (reading ? "yes" : "no") + "\n";
    out += OpenWithNoneLeft(tree.Dos("top") + "\\a.txt");
    out += "huge " + MadeAhead(huge) + "\n";
    digester.join();
    FreeDigestEngine(engine);
    SearchClose(entry);
    return out;
  });
  EXPECT_EQ(ahead.Left, 0);
  EXPECT_EQ(ahead.Out, "reading yes\nopen 0\nhuge none\n");
  EXPECT_GT(Seen->WalkOutOfDescriptors.load(), 0) << "the walk never ran out of descriptors";
  EXPECT_EQ(Seen->ReliefCalls.load(), 0) << "the files' relief was asked before the read-ahead's";
}

}  // namespace
