// The Windows searches read ahead, in the test process under wine: what the walk takes from the
// read-ahead is what its own searches read, a failure ahead is the walk's own read instead, the
// handles held ahead are given back first when the process has none left, and a directory
// changed after it was listed is met by the walk as a walk without threads ahead meets it. The
// large files below the top of a mask digested ahead: only those the walk reaches, never through
// a reparse point, none for a file changed since, none after a failure ahead. Every case ends the
// threads ahead and checks that no directory handle, and no handle opened below a directory,
// outlives it.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/dir_listing.h"
#include "platform/win32/host_names.h"
#include "platform/win32/syscalls.h"
#include "scan/large_files.h"
#include "tests/support/ahead_fixture.h"
#include "tests/support/counted_new.h"
#include "tests/support/temp_tree.h"

namespace {

// What the host calls met.
struct Watch {
  std::atomic<int> OpensAhead{0};   // directories the read-ahead opened
  std::atomic<int> WalkRecords{0};  // directories the walk read itself and recorded
  std::atomic<int> FaultsAhead{0};
  std::atomic<int> NewsAhead{0};  // allocations through operator new on a read-ahead thread
  std::atomic<int> WalkOutOfHandles{0};
  std::atomic<int> FilesInFlightRelief{0};
  std::atomic<int> FilesOpenedBelow{0};  // files the large files ahead opened
  std::atomic<int> PathsOpened{0};       // opens below a directory of more than one name
};

// The fault the read-ahead's threads meet (never the walk's).
struct Fault {
  enum Kind { None, OpenFails, FileOpenFails, AllocationFails, GrowthFails } What = None;
  DWORD Error = 0;
  const char* Name = "";
};

Watch Seen;
Fault Armed;
DWORD WalkThread = 0;
bool WatchingNew = false;
// Set: the walk's next open of a file finds no handle left, once.
std::atomic<bool> NoHandleForWalk{false};

bool OnWalk() {
  return GetCurrentThreadId() == WalkThread;
}

}  // namespace

// Every allocation of the test program, counted when a read-ahead thread makes it.
void NoteNew() {
  if (WatchingNew && !OnWalk()) ++Seen.NewsAhead;
}

namespace {

// Whether an open below a directory names more than the one entry: the host would then resolve
// the names on the way itself, links and junctions followed.
void CountPath(const wchar_t* name, std::size_t length) {
  if (std::wstring_view(name, length).find_first_of(L"\\/") != std::wstring_view::npos) {
    ++Seen.PathsOpened;
  }
}

HANDLE WatchingOpenBelow(HANDLE dir, const wchar_t* name, std::size_t length) {
  ++Seen.OpensAhead;
  CountPath(name, length);
  if (Armed.What == Fault::OpenFails) {
    ++Seen.FaultsAhead;
    SetLastError(Armed.Error);
    return INVALID_HANDLE_VALUE;
  }
  return HostCalls.OpenBelow(dir, name, length);
}

// The handles the opens below a directory gave and not yet closed, in a table that takes no
// allocation on the threads ahead.
struct LiveHandles {
  std::mutex Lock;
  HANDLE Open[4096] = {};
  int Count = 0;

  void Add(HANDLE handle) {
    std::lock_guard<std::mutex> lock(Lock);
    if (Count < 4096) Open[Count++] = handle;
  }
  void Remove(HANDLE handle) {
    std::lock_guard<std::mutex> lock(Lock);
    for (int i = 0; i < Count; ++i) {
      if (Open[i] == handle) {
        Open[i] = Open[--Count];
        return;
      }
    }
  }
};

LiveHandles Live;

HANDLE TrackedOpenBelow(HANDLE dir, const wchar_t* name, std::size_t length) {
  HANDLE handle = WatchingOpenBelow(dir, name, length);
  if (handle != INVALID_HANDLE_VALUE) Live.Add(handle);
  return handle;
}

HANDLE WatchingOpenFileBelow(HANDLE dir, const wchar_t* name, std::size_t length) {
  ++Seen.FilesOpenedBelow;
  CountPath(name, length);
  if (Armed.What == Fault::FileOpenFails) {
    ++Seen.FaultsAhead;
    SetLastError(Armed.Error);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = HostCalls.OpenFileBelow(dir, name, length);
  if (handle != INVALID_HANDLE_VALUE) Live.Add(handle);
  return handle;
}

BOOL WatchingCloseHandle(HANDLE handle) {
  Live.Remove(handle);
  return HostCalls.CloseHandle(handle);
}

HANDLE WatchingCreateFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                          DWORD flags) {
  if (OnWalk() && access == (FILE_LIST_DIRECTORY | SYNCHRONIZE)) ++Seen.WalkRecords;
  if (OnWalk() && (access & GENERIC_READ) != 0 && NoHandleForWalk.exchange(false)) {
    ++Seen.WalkOutOfHandles;
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  return HostCalls.CreateFile(path, access, share, disposition, flags);
}

void* WatchingMalloc(std::size_t size) {
  // Blocks past 16 KiB and short of the 64 KiB the host's entries are read into: a long
  // directory's entries outgrow their block part of the way through its read.
  bool growth = Armed.What == Fault::GrowthFails && size > 16384 && size < 65536;
  if ((Armed.What == Fault::AllocationFails || growth) && !OnWalk()) {
    ++Seen.FaultsAhead;
    return nullptr;
  }
  return HostCalls.Malloc(size);
}

// The directory a read-ahead thread swaps for a file at its open, and whether it did.
std::string SwapPath;
std::atomic<bool> Swapped{false};

void SwapForFile(const std::string& dos) {
  std::wstring dir = LongHostPath(dos);
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      DeleteFileW((dir + L"\\" + found.cFileName).c_str());
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  RemoveDirectoryW(dir.c_str());
  HANDLE file = CreateFileW(dir.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  CloseHandle(file);
  Swapped = true;
}

HANDLE SwappingOpenBelow(HANDLE dir, const wchar_t* name, std::size_t length) {
  if (std::wstring_view(name, length) == L"b" && !Swapped) SwapForFile(SwapPath);
  return TrackedOpenBelow(dir, name, length);
}

// Whether a link at path to the directory target was made: wine 8 answers CreateSymbolicLinkW
// with success but makes nothing.
bool MadeDirectoryLink(const std::wstring& path, const std::wstring& target) {
  CreateSymbolicLinkW(path.c_str(), target.c_str(),
                      SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The directory a thread ahead finds turned into a link to another just before it opens it.
std::wstring LinkedName;
std::string LinkedPath;
std::string LinkTarget;

HANDLE LinkingOpenBelow(HANDLE dir, const wchar_t* name, std::size_t length) {
  if (std::wstring_view(name, length) == LinkedName && !Swapped.exchange(true)) {
    std::wstring path = LongHostPath(LinkedPath);
    MoveFileW(path.c_str(), (path + L".gone").c_str());
    if (MadeDirectoryLink(path, LongHostPath(LinkTarget))) ++Seen.FaultsAhead;
  }
  return TrackedOpenBelow(dir, name, length);
}

bool CountingRelief() {
  ++Seen.FilesInFlightRelief;
  return false;
}

// Walks a directory as the walk does, one search per level: every entry's fields and every
// search's last status. With ahead set, a subdirectory is entered only once the read-ahead has
// opened as many directories as the walk has entered, so that the walk does not outrun it.
void Visit(const std::string& dir, const std::string& pattern, std::uint8_t attrs, bool ahead,
           int& entered, std::string& out) {
  SearchEntry entry;
  SearchFirst(dir + pattern, attrs, entry);
  while (SearchStatus == 0) {
    std::string name(entry.Name.View());
    out += dir + name + " " + std::to_string(entry.Attr) + " " + std::to_string(entry.Time) + " " +
           std::to_string(entry.Size) + "\n";
    if ((entry.Attr & AttrDirectory) != 0 && name != "." && name != "..") {
      ++entered;
      if (ahead) WaitUntil([&] { return Seen.OpensAhead.load() >= entered; });
      // A fault armed ahead is let fire before the walk passes the directories it is met in.
      if (Armed.What != Fault::None && entered == 1) WaitUntil([] { return Seen.FaultsAhead > 0; });
      Visit(dir + name + "\\", pattern, attrs, ahead, entered, out);
    }
    SearchNext(entry);
  }
  out += "status " + std::to_string(SearchStatus) + "\n";
  SearchClose(entry);
}

struct Outcome {
  std::string Out;
  int Left = -1;  // directory handles kept after the case and the end of its threads
};

// Runs body with the host calls watched and, with threads, that many read-ahead threads, ended
// once it returns.
Outcome Watched(int threads, const Fault& fault, const std::function<std::string()>& body) {
  Seen.OpensAhead = 0;
  Seen.WalkRecords = 0;
  Seen.FaultsAhead = 0;
  Seen.NewsAhead = 0;
  Seen.WalkOutOfHandles = 0;
  Seen.FilesInFlightRelief = 0;
  Seen.FilesOpenedBelow = 0;
  Seen.PathsOpened = 0;
  Armed = fault;
  WalkThread = GetCurrentThreadId();
  Sys.OpenBelow = TrackedOpenBelow;
  Sys.OpenFileBelow = WatchingOpenFileBelow;
  Sys.CloseHandle = WatchingCloseHandle;
  Sys.CreateFile = WatchingCreateFile;
  Sys.Malloc = WatchingMalloc;
  WatchingNew = true;
  Outcome outcome;
  outcome.Out = WithThreadsAhead(threads, body);
  WatchingNew = false;
  Sys = HostCalls;
  Armed = Fault();
  NoHandleForWalk = false;
  outcome.Left = DirectoryHandlesKept() + Live.Count;
  Live.Count = 0;
  return outcome;
}

// Opens a file for reading only, as the walk does, whatever its attributes.
int OpenToRead(ByteFile& file, const std::string& dos) {
  std::uint8_t mode = OpenMode;
  OpenMode = 0;
  int code = OpenRead(file, dos);
  OpenMode = mode;
  return code;
}

// The digest of the bytes a file holds now, read by the test itself.
std::string Md5Now(const std::string& dos) {
  ByteFile file;
  if (OpenToRead(file, dos) != 0) return "unreadable";
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(HandleOf(file.Handle), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    bytes.append(buffer, got);
  }
  CloseFile(file);
  return Md5Hex(bytes);
}

// What the walk's own open of a file finds made ahead of it: "made" (and its digest right),
// "none", or why it could not be asked.
std::string MadeAhead(const std::string& dos) {
  ByteFile file;
  int code = OpenToRead(file, dos);
  if (code != 0) return "cannot open " + std::to_string(code);
  unsigned char digest[16];
  bool made = DigestMadeAhead(file, digest);
  CloseFile(file);
  if (!made) return "none";
  return Hex(digest) == Md5Now(dos) ? "made" : "made, but wrong";
}

// The look below top with the pattern, and what the walk's open finds made of each of rels.
std::string DigestedBelowTop(const TempTree& tree, const std::string& pattern, std::int64_t minSize,
                             std::int64_t maxSize, const std::vector<std::string>& rels,
                             const std::function<void()>& between = {}) {
  return ::DigestedBelowTop(
      tree.Dos("top"), pattern, minSize, maxSize, rels,
      [&](const std::string& rel) { return MadeAhead(tree.Dos(rel)); }, between);
}

class SearchAhead : public ::testing::Test {
 protected:
  std::string Dir(const std::string& rel) const { return tree.Dos(rel) + "\\"; }

  void SetAttributes(const std::string& rel, DWORD attributes) {
    ASSERT_TRUE(SetFileAttributesW(LongHostPath(tree.Dos(rel)).c_str(), attributes)) << rel;
  }

  // What the view shows of a directory and what it leaves out, at rel: attributes, sizes, the
  // view's order past the letters, names the pattern leaves out.
  void Mix(const std::string& rel) {
    tree.File(rel + "/A.txt", "a");
    tree.File(rel + "/b.TXT", "bb");
    tree.File(rel + "/hidden.txt", "h");
    SetAttributes(rel + "/hidden.txt", FILE_ATTRIBUTE_HIDDEN);
    tree.File(rel + "/system.dat", "s");
    SetAttributes(rel + "/system.dat", FILE_ATTRIBUTE_SYSTEM);
    tree.File(rel + "/locked.bin", "l");
    SetAttributes(rel + "/locked.bin", FILE_ATTRIBUTE_READONLY);
    tree.File(rel + "/Hdir/x.txt", "x");
    SetAttributes(rel + "/Hdir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
    tree.Dir(rel + "/empty");
    tree.File(rel + "/sub3.txt/y.txt", "y");
    for (const char* name : {"\xc3\xa9t\xc3\xa9.txt", "_under", "~tilde", "[bracket", "Zeta",
                             "zeta2", "a-long-shared-start-1", "A-LONG-shared-start-2"}) {
      tree.File(rel + "/" + name, name);
    }
  }

  void MakeTree() {
    MakeDeepTree(tree, [this](const std::string& rel) { Mix(rel); });
  }

  // The walk of top with threads ahead (0: none) and a fault ahead.
  Outcome Walk(int threads, const std::string& pattern, std::uint8_t attrs, const Fault& fault) {
    return Watched(threads, fault, [&] {
      std::string out;
      int entered = 0;
      Visit(Dir("top"), pattern, attrs, threads > 0 && fault.What == Fault::None, entered, out);
      return out;
    });
  }

  TempTree tree;
};

// Every mask and attribute set a walk may use: what is read ahead is what the walk's own search
// reads, and every directory below the first is taken from the read-ahead.
TEST_F(SearchAhead, DeliversWhatTheWalksOwnSearchDelivers) {
  MakeTree();
  for (const MaskCase& c : EveryMaskCase) {
    SCOPED_TRACE(std::string(c.Pattern) + " attrs " + std::to_string(c.Attrs));
    Outcome own = Walk(0, c.Pattern, c.Attrs, Fault());
    int ownRecords = Seen.WalkRecords.load();
    EXPECT_EQ(ownRecords, 0) << "a walk without threads ahead recorded a search";
    Outcome ahead = Walk(3, c.Pattern, c.Attrs, Fault());
    EXPECT_EQ(own.Left, 0);
    EXPECT_EQ(ahead.Left, 0);
    EXPECT_EQ(ahead.Out, own.Out);
    EXPECT_EQ(Seen.NewsAhead.load(), 0) << "a read-ahead thread allocated through operator new";
    if ((c.Attrs & AttrDirectory) != 0) {
      // The walk read only the directory it started from; the read-ahead opened the others.
      EXPECT_EQ(Seen.WalkRecords.load(), 1);
      EXPECT_GE(Seen.OpensAhead.load(), 1);
    }
  }
}

// A directory the read-ahead cannot open, or has no memory for, is read by the walk itself in
// its place: the same entries, and no stop.
TEST_F(SearchAhead, AFailureAheadIsTheWalksOwnReadInstead) {
  MakeTree();
  Outcome own = Walk(0, "*.*", 0x35, Fault());
  ASSERT_EQ(own.Left, 0);
  const Fault faults[] = {
      {Fault::OpenFails, ERROR_ACCESS_DENIED, "open: access denied"},
      {Fault::OpenFails, ERROR_TOO_MANY_OPEN_FILES, "open: no handles"},
      {Fault::OpenFails, ERROR_NOT_ENOUGH_MEMORY, "open: no memory"},
      {Fault::AllocationFails, 0, "allocation"},
      {Fault::GrowthFails, 0, "growth part of the way"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.Name);
    Outcome ahead = Walk(3, "*.*", 0x35, fault);
    EXPECT_EQ(ahead.Left, 0);
    EXPECT_EQ(ahead.Out, own.Out);
    EXPECT_GT(Seen.FaultsAhead.load(), 0) << "the fault never fired ahead";
    EXPECT_EQ(Seen.NewsAhead.load(), 0) << "a read-ahead thread allocated through operator new";
  }
}

// Out of handles, an open of the walk's takes back the directories the read-ahead holds before
// the files in flight are asked, and succeeds; the walk then reads the rest itself.
TEST_F(SearchAhead, HandlesHeldAheadAreGivenBackFirst) {
  tree.File("a.txt", "a");
  for (int i = 0; i < 40; ++i) tree.File("d" + std::to_string(100 + i) + "/f", "f");
  auto body = [&](bool ahead) {
    SetHandleRelief(ReliefFilesInFlight, CountingRelief);
    std::string out;
    SearchEntry entry;
    SearchFirst(tree.Dos() + "\\*.*", 0x35, entry);
    if (ahead) WaitUntil([] { return DirectoryHandlesKept() > 10; });
    int held = DirectoryHandlesKept();
    NoHandleForWalk = true;
    ByteFile file;
    out += "open " + std::to_string(OpenRead(file, tree.Dos("a.txt"))) + "\n";
    CloseFile(file);
    // The walk's own search holds its directory; everything held ahead went back.
    if (ahead) {
      EXPECT_GT(held, 10);
    }
    EXPECT_LE(DirectoryHandlesKept(), 1);
    while (SearchStatus == 0) {
      std::string name(entry.Name.View());
      if ((entry.Attr & AttrDirectory) != 0 && name[0] == 'd') {
        int entered = 0;
        Visit(tree.Dos(name) + "\\", "*.*", 0x35, false, entered, out);
      }
      SearchNext(entry);
    }
    SearchClose(entry);
    SetHandleRelief(ReliefFilesInFlight, nullptr);
    return out;
  };
  Outcome own = Watched(0, Fault(), [&] { return body(false); });
  EXPECT_EQ(Seen.WalkOutOfHandles.load(), 1);
  // With nothing held ahead, the files in flight are asked, and have none to give.
  EXPECT_EQ(Seen.FilesInFlightRelief.load(), 1);
  Outcome ahead = Watched(3, Fault(), [&] { return body(true); });
  EXPECT_EQ(Seen.WalkOutOfHandles.load(), 1) << "the walk's open never found the handles gone";
  EXPECT_EQ(Seen.FilesInFlightRelief.load(), 0) << "the files in flight were asked first";
  EXPECT_EQ(own.Out.substr(0, 7), "open 4\n");
  EXPECT_EQ(ahead.Out.substr(0, 7), "open 0\n");
  EXPECT_EQ(ahead.Out.substr(7), own.Out.substr(7));
  EXPECT_EQ(ahead.Left, 0);
}

// A subdirectory swapped for a file after its parent was read, at the read-ahead's open of it
// (in the call table), is never listed ahead: the walk meets what a walk without threads ahead
// meets when the swap comes before it gets there, a directory it cannot search.
TEST_F(SearchAhead, ADirectorySwappedForAFileIsTheWalksOwnRead) {
  auto walk = [&](int threads) {
    tree.File("top/a/f.txt", "f");
    tree.File("top/b/g.txt", "g");
    Swapped = false;
    SwapPath = tree.Dos("top/b");
    Outcome outcome = Watched(threads, Fault(), [&] {
      Sys.OpenBelow = SwappingOpenBelow;
      std::string out;
      SearchEntry entry;
      SearchFirst(Dir("top") + "*.*", 0x35, entry);
      if (threads == 0) SwapForFile(SwapPath);
      EXPECT_TRUE(WaitUntil([] { return Swapped.load(); })) << "the swap never came";
      while (SearchStatus == 0) {
        std::string name(entry.Name.View());
        out += name + " " + std::to_string(entry.Attr) + "\n";
        if ((entry.Attr & AttrDirectory) != 0 && name != "." && name != "..") {
          int entered = 0;
          Visit(Dir("top/" + name), "*.*", 0x35, false, entered, out);
        }
        SearchNext(entry);
      }
      SearchClose(entry);
      return out;
    });
    DeleteFileW(LongHostPath(SwapPath).c_str());
    return outcome;
  };
  Outcome own = walk(0);
  Outcome ahead = walk(3);
  EXPECT_NE(own.Out.find("b 16\nstatus 3\n"), std::string::npos) << own.Out;
  EXPECT_EQ(ahead.Out, own.Out);
  EXPECT_EQ(ahead.Left, 0);
}

constexpr std::size_t K = 1024;

// Large files below the top of a mask are digested ahead when the walk will reach them (its
// pattern, in the names of the subdirectories too, its attributes, its sizes), while another
// program holds one open for writing as well, and a digest is taken only while the file is the
// one that was read: not after it grew, was rewritten in place, or had another renamed over it.
TEST_F(SearchAhead, LargeFilesAreDigestedAheadOnlyAsTheWalkWouldReachThem) {
  tree.File("outside/big", Noise(200 * K, 1));
  const struct {
    const char* Rel;
    std::size_t Size;
    const char* AllNames;  // with the pattern *.*
    const char* DatNames;  // with the pattern *.dat
  } files[] = {
      {"top/big1", 200 * K, "made", "none"},
      {"top/a/b/c/big2", 300 * K, "made", "none"},
      {"top/a.dat/big3.dat", 150 * K, "made", "made"},
      {"top/a.dat/big4", 150 * K, "made", "none"},
      {"top/x/big5.dat", 150 * K, "made", "none"},  // in a directory *.dat does not enter
      {"top/small", 99 * K, "none", "none"},
      {"top/over.dat", 501 * K, "none", "none"},
      {"top/Hdir/big6", 200 * K, "none", "none"},
      {"top/hidden.dat", 200 * K, "none", "none"},
      {"top/locked.dat", 200 * K, "made", "made"},
      {"top/held.dat", 200 * K, "made", "made"},
      {"top/changed.dat", 200 * K, "none", "none"},
      {"top/rewritten.dat", 200 * K, "none", "none"},
      {"top/replaced", 200 * K, "none", "none"},
  };
  for (const auto& f : files) tree.File(f.Rel, Noise(f.Size, static_cast<unsigned>(f.Size)));
  SetAttributes("top/Hdir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  SetAttributes("top/hidden.dat", FILE_ATTRIBUTE_HIDDEN);
  SetAttributes("top/locked.dat", FILE_ATTRIBUTE_READONLY);
  // Another program writes held.dat, sharing it as a writer does.
  HANDLE writer = CreateFileW(LongHostPath(tree.Dos("top/held.dat")).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  for (const char* pattern : {"*.*", "*.dat"}) {
    SCOPED_TRACE(pattern);
    std::vector<std::string> rels;
    for (const auto& f : files) rels.emplace_back(f.Rel);
    rels.emplace_back("outside/big");
    Outcome ahead = Watched(3, Fault(), [&] {
      return DigestedBelowTop(tree, pattern, 100 * K, 500 * K, rels, [&] {
        // Changed after it was read: appended to, its first bytes written again (its size the
        // same), another file of the same size renamed over it.
        std::string grown = tree.Read("top/changed.dat") + "more";
        tree.File("top/changed.dat", grown);
        HANDLE file =
            CreateFileW(LongHostPath(tree.Dos("top/rewritten.dat")).c_str(), GENERIC_WRITE,
                        FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD done = 0;
        WriteFile(file, "other", 5, &done, nullptr);
        CloseHandle(file);
        tree.File("top/replacement", Noise(200 * K, 9));
        MoveFileExW(LongHostPath(tree.Dos("top/replacement")).c_str(),
                    LongHostPath(tree.Dos("top/replaced")).c_str(), MOVEFILE_REPLACE_EXISTING);
      });
    });
    bool all = std::string(pattern) == "*.*";
    std::string expected = all ? "digested 10\n" : "digested 5\n";
    for (const auto& f : files) {
      expected += std::string(f.Rel) + " " + (all ? f.AllNames : f.DatNames) + "\n";
    }
    expected += "outside/big none\n";
    EXPECT_EQ(ahead.Left, 0);
    EXPECT_EQ(ahead.Out, expected);
    EXPECT_GT(Seen.FilesOpenedBelow.load(), 0);
    EXPECT_EQ(Seen.PathsOpened.load(), 0) << "a path below a directory was opened whole";
    EXPECT_EQ(Seen.NewsAhead.load(), 0) << "a thread ahead allocated through operator new";
  }
  CloseHandle(writer);
}

// A directory that became a link to another after it was listed is not followed, wherever it
// leads: not when it is the directory opened, nor on the way to one below it.
TEST_F(SearchAhead, LargeFilesAheadNeverGoThroughALink) {
  tree.File("outside/big", Noise(200 * K, 4));
  tree.File("outside/deeper/big", Noise(200 * K, 6));
  std::wstring probe = LongHostPath(tree.Dos("probe"));
  if (!MadeDirectoryLink(probe, LongHostPath(tree.Dos("outside")))) {
    GTEST_SKIP() << "this host makes no directory links";
  }
  RemoveDirectoryW(probe.c_str());
  const struct {
    const wchar_t* Opened;  // the name opened ahead just before which top/sub becomes a link
  } cases[] = {{L"sub"}, {L"deeper"}};
  for (const auto& c : cases) {
    tree.File("top/sub/deeper/small", "s");
    Outcome ahead = Watched(3, Fault(), [&] {
      Sys.OpenBelow = LinkingOpenBelow;
      Swapped = false;
      LinkedName = c.Opened;
      LinkedPath = tree.Dos("top/sub");
      LinkTarget = tree.Dos("outside");
      return DigestedBelowTop(tree, "*.*", 100 * K, 0, {"outside/big", "outside/deeper/big"});
    });
    EXPECT_EQ(ahead.Left, 0);
    EXPECT_EQ(ahead.Out, "digested 0\noutside/big none\noutside/deeper/big none\n");
    EXPECT_GT(Seen.FaultsAhead.load(), 0) << "the directory never became a link";
    RemoveDirectoryW(LongHostPath(LinkedPath).c_str());
    MoveFileW((LongHostPath(LinkedPath) + L".gone").c_str(), LongHostPath(LinkedPath).c_str());
  }
}

// Whatever fails ahead (a file's open, a directory's, memory), no digest is made of that file,
// the walk's own open finds none, and nothing is reported from there.
TEST_F(SearchAhead, AFailureOfTheLargeFilesAheadLeavesTheFileToTheWalk) {
  tree.File("top/sub/big", Noise(200 * K, 3));
  const Fault faults[] = {
      {Fault::FileOpenFails, ERROR_ACCESS_DENIED, "file open: access denied"},
      {Fault::FileOpenFails, ERROR_SHARING_VIOLATION, "file open: sharing violation"},
      {Fault::FileOpenFails, ERROR_TOO_MANY_OPEN_FILES, "file open: no handles"},
      {Fault::OpenFails, ERROR_ACCESS_DENIED, "directory open: access denied"},
      {Fault::AllocationFails, 0, "allocation"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.Name);
    Outcome ahead = Watched(
        3, fault, [&] { return DigestedBelowTop(tree, "*.*", 100 * K, 0, {"top/sub/big"}); });
    EXPECT_EQ(ahead.Left, 0);
    EXPECT_EQ(ahead.Out, "digested 0\ntop/sub/big none\n");
    EXPECT_GT(Seen.FaultsAhead.load(), 0) << "the fault never fired ahead";
  }
}

}  // namespace
