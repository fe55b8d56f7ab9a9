// A tree changed under a walk that takes its directories from the read-ahead: an entry swapped
// for a link, a FIFO, a device or a directory after its directory was read ahead is never read,
// and a directory swapped for a link before it is read ahead is never entered. The swaps happen
// inside the host-call table, at the very calls that stand between the read and the use, and the
// walk waits for the read-ahead to get there first, so the race is the same on every run. Each
// walk runs in the test process; its pool and read-ahead end with it.
//
// The workers open the files, so the walk's only open before sub is that of the directory a-gate,
// which the read-ahead is refused so that the walk reads it itself, and waits there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "platform/posix/syscalls.h"
#include "report/file_entry.h"
#include "scan/pipeline.h"
#include "scan/scan.h"
#include "tests/support/entry_swaps.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;

namespace {

// What the walk and the threads ahead met.
struct Met {
  std::atomic<bool> SubReadAhead;       // sub was read to its end on a read-ahead thread
  std::atomic<bool> InnerSwapped;       // inner became a link, at the first open of it
  std::atomic<bool> InnerSwappedAhead;  // and that open was a read-ahead thread's
  std::atomic<bool> VictimSwapped;
  std::atomic<bool> GateOpened;  // the walk waited for the read-ahead to get there first
  std::atomic<bool> GateHeld;    // and the read-ahead did get there while it waited
};

Met* Shared = nullptr;
pthread_t WalkThread;
ino_t SubInode = 0;
std::string InnerPath, OutsidePath, VictimPath;
std::function<bool(const char*)> MakeVictim;

// Whether the caller is the walk's own thread.
bool OnWalk() {
  return pthread_equal(pthread_self(), WalkThread) != 0;
}

// Polls until done holds, for at most ten seconds; the limit only keeps a broken run from hanging.
bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 10000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The open of the call table: inner becomes a link at its first open, whoever makes it; the
// read-ahead may not open the gate, and the walk's open of it waits until the read-ahead has read
// sub and opened inner; the open of the victim, whoever makes it, is met by what took its place
// since sub's listing, read ahead, showed it as the file it was.
int SwappingOpenAt(int dirFd, const char* name, int flags, mode_t mode) {
  std::string_view n(name);
  if (n == "inner" && !Shared->InnerSwapped.exchange(true)) {
    fs::remove_all(InnerPath);
    if (symlink(OutsidePath.c_str(), InnerPath.c_str()) == 0) {
      Shared->InnerSwappedAhead = !OnWalk();
    }
  }
  if (n == "a-gate" && !OnWalk()) {
    errno = EACCES;
    return -1;
  }
  if (OnWalk() && n == "a-gate" && !Shared->GateOpened.exchange(true)) {
    Shared->GateHeld =
        WaitUntil([] { return Shared->SubReadAhead.load() && Shared->InnerSwapped.load(); });
  }
  if (n == "victim" && !Shared->VictimSwapped.load()) {
    fs::remove_all(VictimPath);
    Shared->VictimSwapped = MakeVictim(VictimPath.c_str());
  }
  return HostCalls.OpenAt(dirFd, name, flags, mode);
}

// The directory read of the call table: notes when a read-ahead thread has read sub whole.
dirent* WatchingReadDir(DIR* dir) {
  errno = 0;
  dirent* d = HostCalls.ReadDir(dir);
  if (d == nullptr && errno == 0 && !OnWalk()) {
    struct stat st;
    if (fstat(dirfd(dir), &st) == 0 && st.st_ino == SubInode) Shared->SubReadAhead = true;
    errno = 0;
  }
  return d;
}

class ChangingTreeAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    void* shared =
        mmap(nullptr, sizeof(Met), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    Shared = new (shared) Met{};
    // Two equal files outside the walked tree: reaching them would be following a link out.
    outside.File("twin1", "outside");
    outside.File("twin2", "outside");
    tree.File("a-gate/g", "gate");
    tree.File("sub/inner/own", "own");
    tree.File("sub/keep", "kept");
    tree.File("sub/victim", "outside");
    struct stat st;
    ASSERT_EQ(stat(tree.Host("sub").c_str(), &st), 0);
    SubInode = st.st_ino;
    InnerPath = tree.Host("sub/inner");
    OutsidePath = outside.Root();
    VictimPath = tree.Host("sub/victim");
  }
  void TearDown() override {
    Shared->~Met();
    munmap(Shared, sizeof(Met));
    Shared = nullptr;
  }

  // Walks the tree with eight workers, the victim made by make when the walk opens keep; gives
  // the entries' paths, then the count of files that could not be opened.
  std::vector<std::string> Walk(std::function<bool(const char*)> make) {
    WalkThread = pthread_self();
    MakeVictim = std::move(make);
    Sys.OpenAt = SwappingOpenAt;
    Sys.ReadDir = WatchingReadDir;
    FileList = NewListOf<FileEntry>();
    UnopenedFiles = 0;
    Settings.Verbosity = 2;
    StartDigests(8);
    ScanPath(tree.Dos() + "\\*.*");
    EndDigests();
    Sys = HostCalls;
    Settings = RunSettings();
    MakeVictim = nullptr;
    std::vector<std::string> lines;
    while (FileList->Count > 0) {
      lines.emplace_back(EntryPath(FileList->FirstItem()));
      FreeFileEntry(FileList->FirstItem());
      Remove(FileList, FileList->First);
    }
    Done(FileList);
    FileList = nullptr;
    lines.push_back("unopened " + std::to_string(UnopenedFiles));
    return lines;
  }

  TempTree tree;
  TempTree outside;
};

TEST_F(ChangingTreeAhead, NothingChangedAfterItWasReadAheadIsReadOrEntered) {
  const std::vector<EntrySwap> cases = EntrySwaps(outside.Host("twin1"));
  std::string notMade;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    tree.File("sub/inner/own", "own");
    tree.File("sub/victim", "outside");
    new (Shared) Met{};
    std::vector<std::string> lines = Walk(c.Make);
    fs::remove_all(tree.Host("sub/inner"));
    fs::remove_all(tree.Host("sub/victim"));
    if (!Shared->VictimSwapped.load()) {
      notMade += std::string(" ") + c.Name;
      continue;
    }
    ASSERT_TRUE(Shared->GateOpened.load()) << "the walk never opened the gate itself";
    EXPECT_TRUE(Shared->GateHeld.load()) << "the read-ahead never read sub while the walk waited";
    EXPECT_TRUE(Shared->SubReadAhead.load()) << "sub was never read ahead";
    EXPECT_TRUE(Shared->InnerSwappedAhead.load()) << "the read-ahead never met the link";
    std::vector<std::string> expected{tree.Dos("a-gate/g", true), tree.Dos("sub/keep", true),
                                      "unopened 1"};
    EXPECT_EQ(lines, expected);
  }
  if (!notMade.empty()) GTEST_SKIP() << "could not make (mknod needs root):" << notMade;
}

}  // namespace
