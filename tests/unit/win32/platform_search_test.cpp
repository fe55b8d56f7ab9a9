// The Windows half's directory search and names on real temporary trees, under wine in the
// cross build.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/host_names.h"
#include "tests/support/temp_tree.h"

namespace {

constexpr std::uint8_t AllButHidden = AttrReadOnly | AttrSystem | AttrDirectory | AttrArchive;

class Win32SearchTest : public ::testing::Test {
 protected:
  // A view name below the root.
  std::string Dos(const std::string& rel) const { return tree.Dos(rel); }

  // Makes a file through the wide API, so that any name Windows allows can be made.
  void File(const std::string& rel, const std::string& content = "") {
    HANDLE h = CreateFileW(LongHostPath(Dos(rel)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << rel;
    DWORD done = 0;
    WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &done, nullptr);
    CloseHandle(h);
  }
  void SetAttributes(const std::string& rel, DWORD attributes) {
    ASSERT_TRUE(SetFileAttributesW(LongHostPath(Dos(rel)).c_str(), attributes)) << rel;
  }

  struct Found {
    std::string Name;
    std::uint8_t Attr;
  };
  // Every entry a search delivers, in order, without "." and "..".
  std::vector<Found> Search(const std::string& pattern, std::uint8_t attrs) {
    std::vector<Found> found;
    SearchEntry entry;
    SearchFirst(Dos(pattern), attrs, entry);
    while (SearchStatus == 0) {
      if (entry.Name.View() != "." && entry.Name.View() != "..") {
        found.push_back({std::string(entry.Name.View()), entry.Attr});
      }
      SearchNext(entry);
    }
    EXPECT_EQ(SearchStatus, ErrNoMoreFiles);
    SearchClose(entry);
    return found;
  }
  std::vector<std::string> Names(const std::string& pattern, std::uint8_t attrs = AllButHidden) {
    std::vector<std::string> names;
    for (const Found& f : Search(pattern, attrs)) names.push_back(f.Name);
    return names;
  }

  // The bytes of a file opened through the view, or the open's error code.
  std::string Read(const std::string& dosName) {
    ByteFile file;
    int code = OpenRead(file, dosName);
    if (code != 0) return "error " + std::to_string(code);
    char buffer[256];
    std::uint32_t count = 0;
    EXPECT_EQ(ReadBlock(file, buffer, sizeof buffer, count), 0);
    EXPECT_EQ(CloseFile(file), 0);
    return std::string(buffer, count);
  }

  TempTree tree;
};

// NTFS sorts "_" after the letters and FAT keeps the order of creation; the view sorts its own
// way on every host, folding ASCII case only.
TEST_F(Win32SearchTest, DeliversEntriesInTheViewsOrderWhateverTheFileSystemsOrder) {
  for (const char* name : {"b.txt", "_a.txt", "B2.txt", "a.txt", "Z", "10", "9", "é.txt"}) {
    File(name);
  }
  EXPECT_EQ(Names("*.*"), (std::vector<std::string>{"10", "9", "_a.txt", "a.txt", "b.txt", "B2.txt",
                                                    "Z", "é.txt"}));
  EXPECT_EQ(Names("b*.TXT"), (std::vector<std::string>{"b.txt", "B2.txt"}));
}

// The host's wildcards would also match the short 8.3 names ("LONGNA~1.TXT") and let "*.*"
// differ; the view's own matching decides.
TEST_F(Win32SearchTest, MatchesWithTheViewsWildcardsOnly) {
  File("longname.text");
  File("noext");
  EXPECT_EQ(Names("*.txt"), std::vector<std::string>{});
  EXPECT_EQ(Names("noext.*"), std::vector<std::string>{"noext"});
  EXPECT_EQ(Names("long????.t*"), std::vector<std::string>{"longname.text"});
}

TEST_F(Win32SearchTest, AttributesAreTheFileSystemsOwnAndGuardTheirEntries) {
  File("hidden.txt");
  File("system.txt");
  File("plain.txt");
  File("locked.txt");
  tree.Dir("sub");
  SetAttributes("hidden.txt", FILE_ATTRIBUTE_HIDDEN);
  SetAttributes("system.txt", FILE_ATTRIBUTE_SYSTEM);
  SetAttributes("plain.txt", FILE_ATTRIBUTE_NORMAL);
  SetAttributes("locked.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  std::vector<Found> all = Search("*.*", AllButHidden | AttrHidden);
  ASSERT_EQ(all.size(), 5u);
  // Wine gives every file the archive bit, Windows only those that have it.
  auto Without = [](std::uint8_t attr) { return attr & ~AttrArchive; };
  EXPECT_EQ(all[0].Name, "hidden.txt");
  EXPECT_EQ(Without(all[0].Attr), AttrHidden);
  EXPECT_EQ(all[1].Attr, AttrReadOnly | AttrArchive);
  EXPECT_EQ(Without(all[2].Attr), 0);
  EXPECT_EQ(all[3].Name, "sub");
  EXPECT_EQ(Without(all[3].Attr), AttrDirectory);
  EXPECT_EQ(Without(all[4].Attr), AttrSystem);
  EXPECT_EQ(Names("*.*", AttrReadOnly | AttrArchive),
            (std::vector<std::string>{"locked.txt", "plain.txt"}));
  EXPECT_EQ(Names("*.*"),
            (std::vector<std::string>{"locked.txt", "plain.txt", "sub", "system.txt"}));
}

// A link or junction names another place: the search never delivers it, and a name that reaches
// a link is not opened, as on Linux.
TEST_F(Win32SearchTest, SymbolicLinksAreNeverDeliveredNorOpened) {
  File("target.txt", "data");
  tree.Dir("dir");
  // Wine 8 answers CreateSymbolicLinkW with success but makes nothing.
  CreateSymbolicLinkW(LongHostPath(Dos("link.txt")).c_str(), L"target.txt", 0);
  CreateSymbolicLinkW(LongHostPath(Dos("dirlink")).c_str(), L"dir", SYMBOLIC_LINK_FLAG_DIRECTORY);
  for (const char* link : {"link.txt", "dirlink"}) {
    DWORD attributes = GetFileAttributesW(LongHostPath(Dos(link)).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      GTEST_SKIP() << "this host makes no symbolic links";
    }
  }
  EXPECT_EQ(Names("*.*"), (std::vector<std::string>{"dir", "target.txt"}));
  EXPECT_EQ(Read(Dos("link.txt")), "error 5");
  EXPECT_EQ(Read(Dos("target.txt")), "data");
}

// Makes dir a junction (a mount point reparse point) to target; gives the error, or 0.
DWORD MakeJunction(const std::wstring& dir, const std::wstring& target) {
  if (!CreateDirectoryW(dir.c_str(), nullptr)) return GetLastError();
  HANDLE h = CreateFileW(dir.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  // The layout of REPARSE_DATA_BUFFER's mount point variant, which the SDK keeps to drivers.
  std::wstring names = L"\\??\\" + target + L'\0' + target + L'\0';
  std::vector<BYTE> buffer(8 + 8 + names.size() * sizeof(wchar_t));
  auto* words = reinterpret_cast<WORD*>(buffer.data());
  *reinterpret_cast<DWORD*>(buffer.data()) = IO_REPARSE_TAG_MOUNT_POINT;
  words[2] = static_cast<WORD>(buffer.size() - 8);
  words[4] = 0;
  words[5] = static_cast<WORD>((target.size() + 4) * sizeof(wchar_t));
  words[6] = static_cast<WORD>((target.size() + 5) * sizeof(wchar_t));
  words[7] = static_cast<WORD>(target.size() * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16, names.data(), names.size() * sizeof(wchar_t));
  DWORD done = 0;
  BOOL made = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                              static_cast<DWORD>(buffer.size()), nullptr, 0, &done, nullptr);
  DWORD error = made ? 0 : GetLastError();
  CloseHandle(h);
  return error;
}

// A junction is never delivered, so the walk never enters it.
TEST_F(Win32SearchTest, JunctionsAreNeverDelivered) {
  tree.Dir("target");
  File("target/inside.txt");
  DWORD error = MakeJunction(LongHostPath(Dos("junction")), WideOf(Dos("target")));
  if (error != 0) GTEST_SKIP() << "this host makes no junctions (error " << error << ")";
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(
      GetFileAttributesExW(LongHostPath(Dos("junction")).c_str(), GetFileExInfoStandard, &data));
  ASSERT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_EQ(Names("*.*"), std::vector<std::string>{"target"});
  RemoveDirectoryW(LongHostPath(Dos("junction")).c_str());
}

// Names are UTF-8 bytes in the view; Windows folds case itself, beyond ASCII too.
TEST_F(Win32SearchTest, NamesAreUtf8AndReachTheirFiles) {
  File("Grüße €.txt", "utf8");
  EXPECT_EQ(Names("*.txt"), std::vector<std::string>{"Grüße €.txt"});
  EXPECT_EQ(Read(Dos("Grüße €.txt")), "utf8");
  EXPECT_EQ(Read(Dos("GRÜSSE €.TXT")), "error 2");
  EXPECT_EQ(Read(Dos("grüße €.TXT")), "utf8");
}

// Every path takes the \\?\ form, which reaches names that plain Windows paths turn into
// devices or trim: such files are searched and read like any other.
TEST_F(Win32SearchTest, PathsTakeTheLongFormThatReachesEveryName) {
  EXPECT_EQ(LongHostPath("D:\\pics\\a.jpg"), L"\\\\?\\D:\\pics\\a.jpg");
  File("dot.", "trailing dot");
  EXPECT_EQ(Names("*.*"), (std::vector<std::string>{"dot."}));
  EXPECT_EQ(Read(Dos("dot.")), "trailing dot");
  // The C++ library removes the tree through plain paths, which never reach this name.
  EXPECT_TRUE(DeleteFileW(LongHostPath(Dos("dot.")).c_str()));
}

TEST_F(Win32SearchTest, MissingDirectoriesAndFilesGiveTheirCodes) {
  File("a.txt");
  SearchEntry entry;
  SearchFirst(Dos("nodir\\*.*"), AllButHidden, entry);
  EXPECT_EQ(SearchStatus, ErrPathNotFound);
  SearchClose(entry);
  SearchFirst(Dos("a.txt\\*.*"), AllButHidden, entry);
  EXPECT_EQ(SearchStatus, ErrPathNotFound);
  SearchClose(entry);
  SearchFirst(Dos("*.none"), AllButHidden, entry);
  EXPECT_EQ(SearchStatus, ErrNoMoreFiles);
  SearchClose(entry);
  EXPECT_EQ(Read(Dos("none.txt")), "error 2");
  EXPECT_EQ(Read(Dos("nodir\\none.txt")), "error 3");
  EXPECT_EQ(Read(Dos("")), "error 5");
  std::string host;
  EXPECT_EQ(HostPathOf(Dos("A.TXT"), host), 0);
  EXPECT_EQ(host, Dos("A.TXT"));
  EXPECT_EQ(HostPathOf(Dos("nodir\\a.txt"), host), ErrPathNotFound);
}

// The current directory of every drive is the host's: a relative name on another drive starts
// from the directory Windows keeps for it.
TEST(Win32Paths, EachDrivesCurrentDirectoryComesFromTheHost) {
  wchar_t current[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, current), 0u);
  std::string cwd = Utf8Of(current);
  EXPECT_EQ(ExpandPath("x\\..\\y").View(), cwd + (cwd.back() == '\\' ? "" : "\\") + "y");
  ASSERT_TRUE(SetEnvironmentVariableW(L"=Q:", L"Q:\\kept\\here"));
  EXPECT_EQ(ExpandPath("q:sub/file").View(), "Q:\\kept\\here\\sub\\file");
  EXPECT_EQ(ExpandPath("r:sub").View(), "R:\\sub");
  EXPECT_EQ(ExpandPath("q:\\top").View(), "Q:\\top");
}

}  // namespace
