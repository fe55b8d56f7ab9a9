// The Windows half's places for the companion's acts: which drives are the host's, how a host
// path lies below a directory, and what a held file lets others do, under wine in the cross build.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/host_names.h"
#include "tests/support/temp_tree.h"

namespace {

// Every drive letter is a place of this host; a directory holds what lies below it, compared as
// Windows compares names for the letters A to Z (as the view folds case, É and é stay apart),
// and never itself or a sibling that shares the start of its name.
TEST(Win32Places, HostPathsLieBelowDirectoriesAsWindowsComparesNames) {
  EXPECT_TRUE(DriveMapsToHost('c'));
  EXPECT_TRUE(DriveMapsToHost('Z'));
  const struct {
    const char* Path;
    const char* Dir;
    bool Below;
  } cases[] = {
      {"c:\\pics\\a.jpg", "C:\\Pics", true},
      {"c:\\pics\\x\\a.jpg", "C:\\PICS", true},
      {"c:\\pics", "C:\\Pics", false},
      {"c:\\picsold\\a.jpg", "C:\\Pics", false},
      {"c:\\a.jpg", "C:\\", true},
      {"d:\\pics\\a.jpg", "C:\\Pics", false},
      {"c:\\\xC3\xA9t\xC3\xA9\\a", "C:\\\xC3\xA9T\xC3\xA9", true},
      {"c:\\\xC3\xA9t\xC3\xA9\\a", "C:\\\xC3\x89t\xC3\x89", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostPathBelow(c.Path, c.Dir), c.Below) << c.Path << " below " << c.Dir;
  }
  EXPECT_EQ(HostDirectoryOf("C:\\pics\\a.jpg"), "C:\\pics\\");
  EXPECT_EQ(HostDirectoryOf("C:\\a.jpg"), "C:\\");
}

// A copy held for its act lets no one else write it, and cannot be held while another program
// writes it; reading it stays open to all. The kept file is held the same way.
TEST(Win32Places, AHeldFileLetsNoOneElseWriteIt) {
  TempTree tree;
  tree.File("copy.txt", "same");
  const std::wstring host = LongHostPath(tree.Dos("copy.txt"));
  constexpr DWORD All = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  for (PlaceFor use : {PlaceFor::Keeping, PlaceFor::Changing}) {
    PlacedFile held;
    ASSERT_EQ(OpenPlaced(held, tree.Dos("copy.txt"), use), 0);
    HANDLE writer =
        CreateFileW(host.c_str(), GENERIC_WRITE, All, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    HANDLE reader =
        CreateFileW(host.c_str(), GENERIC_READ, All, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    EXPECT_EQ(ClosePlaced(held), 0);
  }
  HANDLE writer = CreateFileW(host.c_str(), GENERIC_WRITE, All, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  PlacedFile held;
  EXPECT_EQ(OpenPlaced(held, tree.Dos("copy.txt"), PlaceFor::Changing), ErrInUse);
  CloseHandle(writer);
}

}  // namespace
