// A tree changed under the walk: an entry swapped for something else between its search and its
// open is never read or entered. The swap happens inside the host-call table, at the very open the
// walk makes, so the race is the same on every run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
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

// The swap to make when the walk first opens the name Target, and how often Target was opened.
std::string Target;
std::function<void()> Swap;
int TargetOpens = 0;

int SwappingOpenAt(int dirFd, const char* name, int flags, mode_t mode) {
  if (Target == name) {
    if (TargetOpens++ == 0 && Swap) Swap();
  }
  return HostCalls.OpenAt(dirFd, name, flags, mode);
}

class ChangingTree : public ::testing::Test {
 protected:
  void SetUp() override {
    FileList = NewListOf<FileEntry>();
    UnopenedFiles = 0;
    Settings.Verbosity = 2;
    TargetOpens = 0;
    // Two equal files outside the walked tree: reaching them would be following a link out.
    outside.File("twin1", "outside");
    outside.File("twin2", "outside");
    tree.File("keep", "kept");
  }
  void TearDown() override {
    Sys = HostCalls;
    Swap = nullptr;
    Clear();
    Done(FileList);
    FileList = nullptr;
    Settings = RunSettings();
  }

  // Empties the file list and the counts for the next walk.
  void Clear() {
    while (FileList->Count > 0) {
      FreeFileEntry(FileList->FirstItem());
      Remove(FileList, FileList->First);
    }
    UnopenedFiles = 0;
    TargetOpens = 0;
  }

  // Walks the whole tree with the swap armed on target; gives the paths of the entries.
  std::vector<std::string> Walk(const std::string& target, std::function<void()> swap) {
    Target = target;
    Swap = std::move(swap);
    Sys.OpenAt = SwappingOpenAt;
    ScanPath(tree.Dos() + "\\*.*");
    FinishDigests();
    Sys = HostCalls;
    std::vector<std::string> paths;
    for (ListNode* node = FileList->First; node != nullptr; node = node->Next) {
      paths.emplace_back(EntryPath(ListOf<FileEntry>::ItemOf(node)));
    }
    return paths;
  }

  // Replaces the entry rel by what make puts at its host path.
  std::function<void()> Replace(const std::string& rel, std::function<bool(const char*)> make) {
    return [this, rel, make] {
      fs::remove_all(tree.Host(rel));
      made = make(tree.Host(rel).c_str());
    };
  }

  TempTree tree;
  TempTree outside;
  bool made = false;
};

// A file swapped for something else just before it is opened is never read. Where the search
// opens the files it delivers, the swap comes before the search sees the entry, which it then
// delivers as what stands there, never as a file; where the open follows the search, the file is
// counted as one that could not be opened.
TEST_F(ChangingTree, AFileSwappedBeforeItsOpenIsNeverRead) {
  StartDigests(1);
  const std::vector<EntrySwap> cases = EntrySwaps(outside.Host("twin1"));
  std::string notMade;
  for (bool searchOpens : {true, false}) {
    SetSearchesOpenFiles(searchOpens);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) +
                   (searchOpens ? ", opened by its search" : ", opened later"));
      Clear();
      tree.File("victim", "outside");
      std::vector<std::string> paths = Walk("victim", Replace("victim", c.Make));
      fs::remove_all(tree.Host("victim"));
      if (!made) {
        notMade += std::string(" ") + c.Name;
        continue;
      }
      EXPECT_EQ(paths, std::vector<std::string>{tree.Dos("keep", true)});
      EXPECT_EQ(UnopenedFiles, searchOpens ? 0 : 1);
    }
  }
  SetSearchesOpenFiles(WorkersOpenFiles());
  if (!notMade.empty()) GTEST_SKIP() << "could not make (mknod needs root):" << notMade;
}

TEST_F(ChangingTree, ADirectorySwappedForALinkIsNeverEntered) {
  tree.File("sub/inner", "inner");
  const std::string elsewhere = outside.Root();
  std::vector<std::string> paths = Walk("sub", Replace("sub", [elsewhere](const char* p) {
                                          return symlink(elsewhere.c_str(), p) == 0;
                                        }));
  ASSERT_TRUE(made);
  EXPECT_EQ(paths, std::vector<std::string>{tree.Dos("keep", true)});
  EXPECT_EQ(UnopenedFiles, 0);
}

// A subdirectory changed since its directory was read is taken as the host names it when it is
// opened. The walk's search opens a subdirectory it delivers, to see it and to enter it by one
// open, so the change comes before the search sees the entry, which it then delivers as what
// stands there: one gone is left out, a file in its place is that file, and a name that differs
// only in case, made after the read, is not in it.
TEST_F(ChangingTree, ADirectoryChangedSinceItsSearchIsTakenAsTheHostNamesItNow) {
  struct Case {
    const char* Name;
    const char* Made;  // the file standing in the directory's place, by its host path
    std::vector<std::string> Paths;
  };
  const Case cases[] = {
      {"gone", nullptr, {tree.Dos("keep", true)}},
      {"a file", "Sub", {tree.Dos("keep", true), tree.Dos("Sub", true)}},
      {"in other case", "sUB/other", {tree.Dos("keep", true)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Clear();
    tree.File("Sub/inner", "inner");
    std::vector<std::string> paths = Walk("Sub", [&] {
      fs::remove_all(tree.Host("Sub"));
      if (c.Made != nullptr) tree.File(c.Made, "made");
    });
    EXPECT_GT(TargetOpens, 0) << "the directory was never opened";
    std::vector<std::string> expected = c.Paths;
    std::sort(paths.begin(), paths.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths, expected);
    fs::remove_all(tree.Host("Sub"));
    fs::remove_all(tree.Host("sUB"));
  }
}

// The walk opens a subdirectory it enters once: the open its search saw it by is the one it reads.
TEST_F(ChangingTree, ASubdirectoryIsOpenedOnce) {
  tree.File("Sub/inner", "inner");
  std::vector<std::string> paths = Walk("Sub", nullptr);
  EXPECT_EQ(paths.size(), 2u);
  EXPECT_EQ(TargetOpens, 1);
}

// The type of a name no search has just delivered is known before anything is opened for reading:
// a FIFO in a file's place is never opened at all, so a writer waiting on it is never woken. One
// the search delivered and that was swapped since is opened without blocking and never read.
TEST_F(ChangingTree, AFifoInAFilesPlaceIsNeverRead) {
  ASSERT_EQ(mkfifo(tree.Host("fifo").c_str(), 0644), 0);
  tree.File("victim", "x");
  SearchEntry entry;
  SearchFirst(tree.Dos() + "\\victim", WalkAttributes, entry);
  ASSERT_EQ(SearchStatus, 0);
  fs::remove(tree.Host("victim"));
  ASSERT_EQ(mkfifo(tree.Host("victim").c_str(), 0644), 0);
  Sys.OpenAt = SwappingOpenAt;
  for (const char* name : {"fifo", "victim"}) {
    Target = name;
    TargetOpens = 0;
    ByteFile file;
    EXPECT_NE(OpenRead(file, tree.Dos() + "\\" + name), 0) << name;
    if (Target == "fifo") {
      EXPECT_EQ(TargetOpens, 0);
    }
  }
  Sys = HostCalls;
  SearchClose(entry);
}

}  // namespace
