// The directory search and the opening of names on real temporary trees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/search_view.h"
#include "platform/posix/syscalls.h"
#include "tests/support/byte_files.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;

namespace {

class SearchTest : public ::testing::Test {
 protected:
  // A path below the root; the root itself ends in a separator, so Dos("") searches for nothing.
  std::string Host(const std::string& rel) const { return tree.Root() + "/" + rel; }
  std::string Dos(const std::string& rel) const {
    return tree.Dos(rel) + (rel.empty() ? "\\" : "");
  }
  void File(const std::string& rel, const std::string& content = "") { tree.File(rel, content); }

  // Every name a search delivers, in order.
  std::vector<std::string> Names(const std::string& mask, std::uint8_t attrs) {
    std::vector<std::string> names;
    SearchEntry entry;
    SearchFirst(mask, attrs, entry);
    while (SearchStatus == 0) {
      names.emplace_back(entry.Name.View());
      SearchNext(entry);
    }
    EXPECT_EQ(SearchStatus, ErrNoMoreFiles);
    SearchClose(entry);
    return names;
  }

  // The bytes of a file opened through the view.
  std::string ReadThroughView(const std::string& dosName, int& code) {
    ByteFile file;
    code = OpenRead(file, dosName);
    if (code != 0) return "";
    return ReadAndClose(file, code);
  }

  TempTree tree;
};

TEST_F(SearchTest, DeliversFilesAndDirectoriesInTheViewsOrder) {
  File("b.txt", "b");
  File("A.txt", "a");
  File("Mixed.Dat");
  File("sub/inner.txt");
  File(".hidden");
  File(".hdir/x");
  ASSERT_EQ(symlink("b.txt", Host("link.txt").c_str()), 0);
  ASSERT_EQ(symlink("/", Host("root").c_str()), 0);
  ASSERT_EQ(mkfifo(Host("fifo").c_str(), 0644), 0);
  File("bad\nname");
  File("bad\\name");

  std::vector<std::string> walk{".", "..", "A.txt", "b.txt", "Mixed.Dat", "sub"};
  EXPECT_EQ(Names(Dos("*.*"), 0x35), walk);
  std::vector<std::string> withHidden{".",     "..",    ".hdir",     ".hidden",
                                      "A.txt", "b.txt", "Mixed.Dat", "sub"};
  EXPECT_EQ(Names(Dos("*.*"), 0x37), withHidden);
  std::vector<std::string> filesOnly{"A.txt", "b.txt", "Mixed.Dat"};
  EXPECT_EQ(Names(Dos("*.*"), 0x21), filesOnly);
  std::vector<std::string> txt{"A.txt", "b.txt"};
  EXPECT_EQ(Names(Dos("*.TXT"), 0x35), txt);
}

TEST_F(SearchTest, EntryCarriesAttributesSizeAndPackedTime) {
  File("data.bin", std::string(5, 'x'));
  File("locked.bin");
  ASSERT_EQ(chmod(Host("locked.bin").c_str(), 0444), 0);
  fs::create_directories(Host("dir"));
  struct tm when = {};
  when.tm_year = 120;
  when.tm_mon = 4;
  when.tm_mday = 17;
  when.tm_hour = 13;
  when.tm_min = 45;
  when.tm_sec = 30;
  when.tm_isdst = -1;
  struct timeval times[2] = {{mktime(&when), 0}, {mktime(&when), 0}};
  ASSERT_EQ(utimes(Host("data.bin").c_str(), times), 0);

  SearchEntry entry;
  SearchFirst(Dos("data.bin"), 0x35, entry);
  ASSERT_EQ(SearchStatus, 0);
  EXPECT_EQ(entry.Attr, AttrArchive);
  EXPECT_EQ(entry.Size, 5);
  EXPECT_EQ(entry.Time, (40u << 25) | (5u << 21) | (17u << 16) | (13u << 11) | (45u << 5) | 15u);
  SearchClose(entry);

  SearchFirst(Dos("locked.bin"), 0x35, entry);
  ASSERT_EQ(SearchStatus, 0);
  EXPECT_EQ(entry.Attr, AttrArchive | AttrReadOnly);
  SearchClose(entry);

  SearchFirst(Dos("dir"), 0x35, entry);
  ASSERT_EQ(SearchStatus, 0);
  EXPECT_EQ(entry.Attr, AttrDirectory);
  SearchClose(entry);

  // "." shows the directory searched, ".." the one above it, each with its own time and bits.
  ASSERT_EQ(chmod(Host("dir").c_str(), 0555), 0);
  ASSERT_EQ(utimes(Host("dir").c_str(), times), 0);
  struct timeval later[2] = {{mktime(&when) + 86400, 0}, {mktime(&when) + 86400, 0}};
  ASSERT_EQ(utimes(tree.Root().c_str(), later), 0);
  SearchFirst(Dos("dir") + "\\*.*", 0x35, entry);
  ASSERT_EQ(SearchStatus, 0);
  EXPECT_EQ(entry.Name.View(), ".");
  EXPECT_EQ(entry.Attr, AttrDirectory | AttrReadOnly);
  EXPECT_EQ(entry.Time, (40u << 25) | (5u << 21) | (17u << 16) | (13u << 11) | (45u << 5) | 15u);
  SearchNext(entry);
  ASSERT_EQ(SearchStatus, 0);
  EXPECT_EQ(entry.Name.View(), "..");
  EXPECT_EQ(entry.Attr, AttrDirectory);
  EXPECT_EQ(entry.Time, (40u << 25) | (5u << 21) | (18u << 16) | (13u << 11) | (45u << 5) | 15u);
  SearchClose(entry);
  ASSERT_EQ(chmod(Host("dir").c_str(), 0755), 0);
}

// The packed time straight from the host's local time, with no hour remembered.
std::uint32_t LocalPacked(time_t when) {
  struct tm t;
  if (localtime_r(&when, &t) == nullptr || t.tm_year < 80) return (1u << 21) | (1u << 16);
  auto year = static_cast<std::uint32_t>(std::min(t.tm_year - 80, 127));
  return year << 25 | static_cast<std::uint32_t>(t.tm_mon + 1) << 21 |
         static_cast<std::uint32_t>(t.tm_mday) << 16 | static_cast<std::uint32_t>(t.tm_hour) << 11 |
         static_cast<std::uint32_t>(t.tm_min) << 5 | static_cast<std::uint32_t>(t.tm_sec / 2);
}

// Times are converted through the last local hour met; around every change of a zone's offset
// (by an hour, by half an hour, to a quarter past, at half past, a leap second) each second still
// packs as the host's own local time does. The zones' spans lie apart, so no hour met in one is met
// in the next.
TEST(PackedTime, IsTheHostsLocalTimeAroundOffsetChanges) {
  struct Span {
    const char* Zone;
    time_t From;  // two hours before a change
  };
  const Span spans[] = {
      {"Europe/Berlin", 1711846800 - 7200},        // 2024-03-31, 02:00 becomes 03:00
      {"Europe/Berlin", 1729990800 - 7200 + 60},   // 2024-10-27, 03:00 becomes 02:00
      {"Australia/Lord_Howe", 1712415600 - 7200},  // 2024-04-07, half an hour back
      {"Australia/Lord_Howe", 1728142200 - 7200},  // 2024-10-06, half an hour on
      {"Asia/Kathmandu", 504901800 - 7200},        // 1986-01-01, +5:30 becomes +5:45
      {"America/Caracas", 1462086000 - 7200},      // 2016-05-01, at half past, -4:30 becomes -4
      {"right/UTC", 1483228826 - 7200},            // the leap second at the end of 2016
  };
  const char* before = std::getenv("TZ");
  std::string saved = before != nullptr ? before : "";
  for (const Span& span : spans) {
    setenv("TZ", span.Zone, 1);
    tzset();
    for (time_t when = span.From; when < span.From + 4 * 3600; ++when) {
      ASSERT_EQ(PackedTime(when), LocalPacked(when)) << span.Zone << " at " << when;
    }
  }
  if (before != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(SearchTest, SizeIsTheWholeSizeOfLargeFiles) {
  int fd = open(Host("sparse.img").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 3LL << 30), 0);
  close(fd);
  SearchEntry entry;
  SearchFirst(Dos("sparse.img"), 0x35, entry);
  ASSERT_EQ(SearchStatus, 0);
  EXPECT_EQ(entry.Size, 3LL << 30);
  SearchClose(entry);
}

TEST_F(SearchTest, FailuresGiveTheirCodes) {
  SearchEntry entry;
  SearchFirst(Dos("missing\\*.*"), 0x35, entry);
  EXPECT_EQ(SearchStatus, ErrPathNotFound);
  SearchClose(entry);
  SearchFirst(Dos("nothing.here"), 0x35, entry);
  EXPECT_EQ(SearchStatus, ErrNoMoreFiles);
  SearchClose(entry);
  SearchFirst("D:\\*.*", 0x35, entry);
  EXPECT_EQ(SearchStatus, ErrPathNotFound);
  SearchClose(entry);
  SearchFirst(Dos(""), 0x35, entry);  // an empty pattern matches nothing
  EXPECT_EQ(SearchStatus, ErrNoMoreFiles);
  SearchClose(entry);
}

TEST_F(SearchTest, MixedCaseHostNamesAreFoundThroughLowerCasePaths) {
  File("Photos/Summer/IMG_01.JPG", "jpeg bytes");
  std::string lowerDir = Dos("photos\\summer\\");
  for (char& c : lowerDir) c = LowerAscii(c);
  std::vector<std::string> found{"IMG_01.JPG"};
  EXPECT_EQ(Names(lowerDir + "*.*", 0x21), found);
  int code = -1;
  EXPECT_EQ(ReadThroughView(lowerDir + "img_01.jpg", code), "jpeg bytes");
  EXPECT_EQ(code, 0);
}

TEST_F(SearchTest, NamesDifferingOnlyInCaseAreOneName) {
  File("c.txt", "lower");
  File("C.TXT", "upper");
  File("Dd.txt", "first");
  File("dD.txt", "second");
  std::vector<std::string> names{"c.txt", "Dd.txt"};
  EXPECT_EQ(Names(Dos("*.*"), 0x21), names);
  int code = -1;
  EXPECT_EQ(ReadThroughView(Dos("c.txt"), code), "lower");  // the walk's lower-cased name
  EXPECT_EQ(ReadThroughView(Dos("C.txt"), code), "upper");  // no exact match: the first in order
  EXPECT_EQ(ReadThroughView(Dos("dd.txt"), code), "first");
}

// A directory read that gives no entry types, as some file systems do.
dirent* UntypedReadDir(DIR* dir) {
  dirent* d = HostCalls.ReadDir(dir);
  if (d != nullptr) d->d_type = DT_UNKNOWN;
  return d;
}

// Only regular files and directories take part in the case merge, also when the directory read
// tells no types: a link readme never hides the file README, nor does it when resolved by name.
TEST_F(SearchTest, LinksCollideWithNothingAlsoWithoutEntryTypes) {
  File("README", "file");
  File("zz", "target");
  ASSERT_EQ(symlink("zz", Host("readme").c_str()), 0);
  for (auto reader : {HostCalls.ReadDir, UntypedReadDir}) {
    Sys.ReadDir = reader;
    EXPECT_EQ(Names(Dos("readme"), 0x21), std::vector<std::string>{"README"});
    int code = -1;
    EXPECT_EQ(ReadThroughView(Dos("readme"), code), "file");
    Sys = HostCalls;
  }
}

// Names that hold a CR, an LF or a NUL cannot be written in the view and so reach nothing, not
// even a directory whose name the NUL would cut them to.
TEST_F(SearchTest, NamesWithLineEndsOrNulReachNothing) {
  File("a/x", "x");
  File(std::string("a\nb/x"), "x");
  for (const std::string& dir :
       {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
    SearchEntry entry;
    SearchFirst(Dos(dir + "\\*.*"), 0x21, entry);
    EXPECT_EQ(SearchStatus, ErrPathNotFound) << dir;
    SearchClose(entry);
    int code = -1;
    ReadThroughView(Dos(dir + "\\x"), code);
    EXPECT_EQ(code, ErrPathNotFound) << dir;
  }
  int code = -1;
  ReadThroughView(Dos(std::string("a\\x\0y", 5)), code);
  EXPECT_EQ(code, ErrFileNotFound);
}

TEST_F(SearchTest, OpeningTheDeliveredEntryOpensItsOwnFile) {
  File("AB", "upper");
  File("Ab", "mixed");
  SearchEntry entry;
  SearchFirst(Dos("ab"), 0x21, entry);
  ASSERT_EQ(SearchStatus, 0);
  EXPECT_EQ(entry.Name.View(), "AB");
  int code = -1;
  std::string lowerPath = Dos("ab");
  for (char& c : lowerPath) c = LowerAscii(c);
  EXPECT_EQ(ReadThroughView(lowerPath, code), "upper");
  SearchClose(entry);
}

// The descriptors the process holds now.
int OpenDescriptors() {
  int count = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) count += e.exists() ? 1 : 0;
  return count;
}

// A search that opens the files it delivers hands each to the PrepareOpen of that file; one not
// prepared is closed as the search goes on, and one whose handle is given back opens by its name.
TEST_F(SearchTest, AFileItsSearchOpenedIsPreparedOrClosed) {
  File("a", "alpha");
  File("b", "beta");
  SetSearchesOpenFiles(true);
  // The first search keeps handles of its own for the rest of the process.
  EXPECT_EQ(Names(Dos("*.*"), 0x21), (std::vector<std::string>{"a", "b"}));
  int before = OpenDescriptors();
  for (bool giveBack : {false, true}) {
    SCOPED_TRACE(giveBack ? "handle given back" : "opened as prepared");
    // As at a walk's start: the last file passed over is forgotten.
    SetSearchesOpenFiles(true);
    SearchEntry entry;
    SearchFirst(Dos("*.*"), 0x21, entry);
    ASSERT_EQ(SearchStatus, 0);
    ASSERT_EQ(entry.Name.View(), "a");
    EXPECT_EQ(OpenDescriptors(), before + 2);  // the directory and the file
    PreparedOpen* prepared = nullptr;
    std::int64_t size = 0;
    ASSERT_EQ(PrepareOpen(Dos("a"), false, prepared, size), 0);
    EXPECT_EQ(size, 5);
    SearchNext(entry);
    ASSERT_EQ(entry.Name.View(), "b");
    SearchNext(entry);
    EXPECT_EQ(SearchStatus, ErrNoMoreFiles);
    SearchClose(entry);
    EXPECT_EQ(OpenDescriptors(), before + 1) << "only the prepared file is left open";
    ByteFile file;
    if (giveBack) {
      GiveBackPreparedHandle(*prepared);
      EXPECT_EQ(OpenDescriptors(), before);
      ASSERT_EQ(ReopenPrepared(*prepared, Dos("a"), file), 0);
    } else {
      ASSERT_EQ(OpenPrepared(*prepared, file), 0);
    }
    int code = -1;
    EXPECT_EQ(ReadAndClose(file, code), "alpha");
    EXPECT_EQ(code, 0);
    FreePreparedOpen(prepared);
    EXPECT_EQ(OpenDescriptors(), before);
  }
  SetSearchesOpenFiles(false);
}

std::vector<std::string>* OpenedNames = nullptr;

int RecordingOpenAt(int dirFd, const char* name, int flags, mode_t mode) {
  if (OpenedNames != nullptr) OpenedNames->emplace_back(name);
  return HostCalls.OpenAt(dirFd, name, flags, mode);
}

// A search opens a file to see it only while the walk prepared the open of the last one it
// delivered: one the walk passes over (outside its size limits) is asked of the host by its name,
// and the next after a prepared one is opened again. A file that was not opened to be seen is
// opened by its name when prepared.
TEST_F(SearchTest, AFileAfterOnePassedOverIsNotOpenedToBeSeen) {
  const std::string names = "abcdef";
  const std::string taken = "acf";
  for (char c : names) File(std::string(1, c), std::string(3, c));
  EXPECT_EQ(Names(Dos("*.*"), 0x21).size(), names.size());
  SetSearchesOpenFiles(true);
  std::vector<std::string> opened;
  OpenedNames = &opened;
  Sys.OpenAt = RecordingOpenAt;
  std::vector<PreparedOpen*> prepared;
  SearchEntry entry;
  for (SearchFirst(Dos("*.*"), 0x21, entry); SearchStatus == 0; SearchNext(entry)) {
    std::string name(entry.Name.View());
    if (taken.find(name) == std::string::npos) continue;
    PreparedOpen* file = nullptr;
    std::int64_t size = 0;
    ASSERT_EQ(PrepareOpen(Dos(name), false, file, size), 0);
    EXPECT_EQ(size, 3);
    prepared.push_back(file);
  }
  SearchClose(entry);
  Sys.OpenAt = HostCalls.OpenAt;
  OpenedNames = nullptr;
  // The directories on the way are opened too; the files are the names of one letter.
  opened.erase(std::remove_if(opened.begin(), opened.end(),
                              [&](const std::string& n) {
                                return n.size() != 1 || names.find(n) == std::string::npos;
                              }),
               opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"a", "b", "d"}));
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    ByteFile file;
    ASSERT_EQ(OpenPrepared(*prepared[i], file), 0);
    int code = -1;
    EXPECT_EQ(ReadAndClose(file, code), std::string(3, taken[i]));
    EXPECT_EQ(code, 0);
    FreePreparedOpen(prepared[i]);
  }
  SetSearchesOpenFiles(false);
}

TEST_F(SearchTest, OpenFailuresGiveTheirCodes) {
  File("file.txt", "x");
  fs::create_directories(Host("dir"));
  int code = -1;
  ReadThroughView(Dos("missing.txt"), code);
  EXPECT_EQ(code, ErrFileNotFound);
  ReadThroughView(Dos("nodir\\missing.txt"), code);
  EXPECT_EQ(code, ErrPathNotFound);
  ReadThroughView(Dos("file.txt\\below"), code);
  EXPECT_EQ(code, ErrPathNotFound);
  ReadThroughView("D:\\file.txt", code);
  EXPECT_EQ(code, ErrPathNotFound);
  ReadThroughView(Dos("dir"), code);  // a directory read as a file
  EXPECT_EQ(code, ErrAccessDenied);
}

TEST_F(SearchTest, ReadBlockWithoutCountFailsShort) {
  File("five", "12345");
  ByteFile file;
  ASSERT_EQ(OpenRead(file, Dos("five")), 0);
  std::int64_t size = 0;
  EXPECT_EQ(FileSizeOf(file, size), 0);
  EXPECT_EQ(size, 5);
  char buffer[8];
  EXPECT_EQ(ReadBlock(file, buffer, 8), ErrReadPastEnd);
  EXPECT_EQ(CloseFile(file), 0);
}

// The open of "victim" finds no descriptor left this many more times.
int VictimFailures = 0;
int OutOfDescriptorsForVictim(int dirFd, const char* name, int flags, mode_t mode) {
  if (std::string(name) == "victim" && VictimFailures > 0) {
    --VictimFailures;
    errno = EMFILE;
    return -1;
  }
  return HostCalls.OpenAt(dirFd, name, flags, mode);
}

// The holders asked, in order, and which of them release a descriptor when asked.
std::string ReliefsAsked;
bool ReliefReleases[HandleReliefSlots] = {};
template <int Slot>
bool RecordingRelief() {
  ReliefsAsked += static_cast<char>('0' + Slot);
  return ReliefReleases[Slot];
}

// A call that finds no descriptor left asks the holders round by round, in their slots' order, and
// tries again after each round that released any: what runs ahead of the walk first, the files in
// flight only when that was not enough.
TEST_F(SearchTest, WantOfDescriptorsAsksTheHoldersRoundByRound) {
  struct Case {
    const char* Name;
    int Failures;
    std::string Releasing;  // the slots that release, as digits
    std::string Asked;
    int Code;
  };
  const Case cases[] = {
      {"the first round gives enough", 1, "0", "012", 0},
      {"a closed search gives enough", 1, "2", "012", 0},
      {"nothing ahead: the files in flight", 1, "3", "01234", 0},
      {"the first round's retry finds none again", 2, "03", "01234", 0},
      {"no holder releases", 1, "", "01234", ErrTooManyOpenFiles},
      {"both rounds' retries find none", 3, "01234", "01234", ErrTooManyOpenFiles},
  };
  File("victim", "v");
  bool (*const reliefs[HandleReliefSlots])() = {RecordingRelief<0>, RecordingRelief<1>,
                                                RecordingRelief<2>, RecordingRelief<3>,
                                                RecordingRelief<4>};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (int slot = 0; slot < HandleReliefSlots; ++slot) {
      SetHandleRelief(static_cast<HandleReliefSlot>(slot), reliefs[slot]);
      ReliefReleases[slot] = c.Releasing.find(static_cast<char>('0' + slot)) != std::string::npos;
    }
    ReliefsAsked.clear();
    VictimFailures = c.Failures;
    Sys.OpenAt = OutOfDescriptorsForVictim;
    ByteFile file;
    int code = OpenRead(file, Dos("victim"));
    Sys.OpenAt = HostCalls.OpenAt;
    for (int slot = 0; slot < HandleReliefSlots; ++slot) {
      SetHandleRelief(static_cast<HandleReliefSlot>(slot), nullptr);
    }
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(ReliefsAsked, c.Asked);
    if (code == 0) {
      EXPECT_EQ(CloseFile(file), 0);
    }
  }
}

}  // namespace
