// Path expansion, splitting, wildcards and the host error table: the pure services of the view.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/posix/syscalls.h"

namespace {

// Passes literal inputs to path expansion, splitting, wildcard matching and error mapping, and
// compares the results with fixed tables. The current directory is an argument of the expansion,
// so no expected path depends on where the tests run. ShortString carries the expanded and split
// paths, and its limit of 255 characters is tested both through an expansion and directly.
struct ExpandCase {
  const char* Input;
  bool Long;
  const char* Expected;
};

TEST(ExpandPath, MakesPathsAbsoluteAndClean) {
  // With Long false the result is also put in upper case, but only the ASCII letters: the byte
  // 0xe9 stays. A ".." at the root is dropped, so four of them from C:\home\ann end at C:\. A
  // trailing separator survives, and an empty input gives the current directory with one, while
  // "." gives it without.
  const ExpandCase cases[] = {
      {"pics/*.*", true, "C:\\home\\ann\\pics\\*.*"},
      {"c:/x/./y/../z", true, "C:\\x\\z"},
      {"\\foo\\bar", true, "C:\\foo\\bar"},
      {"..\\..\\..\\..", true, "C:\\"},
      {"c:\\..\\a", true, "C:\\a"},
      {"", true, "C:\\home\\ann\\"},
      {".", true, "C:\\home\\ann"},
      {"c:", true, "C:\\home\\ann"},
      {"c:foo", true, "C:\\home\\ann\\foo"},
      {"d:foo", true, "D:\\foo"},
      {"d:", true, "D:\\"},
      {"C:\\", true, "C:\\"},
      {"sub\\", true, "C:\\home\\ann\\sub\\"},
      {"sub/", true, "C:\\home\\ann\\sub\\"},
      {"x\\\\y", true, "C:\\home\\ann\\x\\y"},
      {"c:\\a\\b\\..", true, "C:\\a"},
      {"Pics\\IMG.jpg", true, "C:\\home\\ann\\Pics\\IMG.jpg"},
      {"Pics\\IMG.jpg", false, "C:\\HOME\\ANN\\PICS\\IMG.JPG"},
      {"\xe9t\xe9.txt", false, "C:\\HOME\\ANN\\\xe9T\xe9.TXT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandPathFrom(c.Input, "C:\\home\\ann", c.Long).View(), c.Expected) << c.Input;
  }
}

TEST(ExpandPath, CutsAt255Characters) {
  std::string longName(300, 'a');
  ShortString expanded = ExpandPathFrom(longName, "C:\\home", true);
  EXPECT_EQ(expanded.Length(), 255);
  EXPECT_EQ(expanded.View().substr(0, 8), "C:\\home\\");
}

TEST(ExpandPath, RootAsCurrentDirectory) {
  // The root already ends in a backslash, so joining must not add a second one.
  EXPECT_EQ(ExpandPathFrom("a", "C:\\", true).View(), "C:\\a");
  EXPECT_EQ(ExpandPathFrom("", "C:\\", true).View(), "C:\\");
}

// A working directory the view cannot name never turns into the root: relative names stay
// relative, with the ".." that lead out of it, and names with a drive or a root are as always.
TEST(ExpandPath, AnUnnamedCurrentDirectoryLeavesRelativeNamesRelative) {
  // In a\..\..\b the first ".." removes a; the second has nothing left to remove and is kept,
  // giving ..\b. A c: prefix is dropped because the name is still relative to the unnamed
  // directory.
  const ExpandCase cases[] = {
      {"pics/*.*", true, "pics\\*.*"}, {"..\\..\\x\\.\\y", true, "..\\..\\x\\y"},
      {"a\\..\\..\\b", true, "..\\b"}, {"c:foo", true, "foo"},
      {"sub\\", true, "sub\\"},        {"", true, ""},
      {"\\abs", true, "C:\\abs"},      {"d:foo", true, "D:\\foo"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExpandPathFrom(c.Input, "", c.Long).View(), c.Expected) << c.Input;
}

struct SplitCase {
  const char* Input;
  bool Long;
  const char* Dir;
  const char* Name;
  const char* Ext;
};

TEST(SplitPath, SplitsAtLastBackslashOrColonAndTheDot) {
  // Long picks the dot that starts the extension: the last one when true (b.c and .txt), the first
  // one when false (b and .c.txt). Dots in the directory part do not count, so C:\a.b\c has no
  // extension.
  const SplitCase cases[] = {
      {"C:\\a\\b.c.txt", true, "C:\\a\\", "b.c", ".txt"},
      {"C:\\a\\b.c.txt", false, "C:\\a\\", "b", ".c.txt"},
      {"C:\\a\\", true, "C:\\a\\", "", ""},
      {"d:foo.x", true, "d:", "foo", ".x"},
      {"noext", true, "", "noext", ""},
      {"C:\\a.b\\c", true, "C:\\a.b\\", "c", ""},
      {"C:\\x\\*.*", true, "C:\\x\\", "*", ".*"},
  };
  for (const auto& c : cases) {
    ShortString dir, name, ext;
    SplitPath(c.Input, dir, name, ext, c.Long);
    EXPECT_EQ(dir.View(), c.Dir) << c.Input;
    EXPECT_EQ(name.View(), c.Name) << c.Input;
    EXPECT_EQ(ext.View(), c.Ext) << c.Input;
  }
}

TEST(MatchesPattern, WildcardsIgnoringCase) {
  // A final ".*" also matches a name without a dot, so x.* takes x but not xy. The *a*b rows need
  // a matcher that retries: in aaab the second star must take in further letters before the final
  // b matches, while aaba fails because it ends in a.
  struct {
    const char* Pattern;
    const char* Name;
    bool Matches;
  } cases[] = {
      {"*.*", "readme", true},
      {"*.*", "a.b", true},
      {"*.*", ".", true},
      {"*.txt", "A.TXT", true},
      {"*.txt", "a.txt.bak", false},
      {"*.TXT", "b.txt", true},
      {"?", "a", true},
      {"?", "ab", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"", "a", false},
      {"*", "anything", true},
      {"img_*.jpg", "IMG_01.JPG", true},
      {"*.jp?", "x.jpeg", false},
      {"x.*", "x", true},
      {"x.*", "xy", false},
      {"*a*b", "aaab", true},
      {"*a*b", "aaba", false},
      {"photos", "Photos", true},
      {"photos", "photos2", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesPattern(c.Pattern, c.Name), c.Matches) << c.Pattern << " / " << c.Name;
  }
}

TEST(MapHostError, FollowsTheTableOfTheView) {
  // Several host errors share one code, as EMFILE and ENFILE both give 4, so a code does not lead
  // back to a single errno.
  struct {
    int Host;
    int Code;
  } cases[] = {
      {ENOENT, 2},  {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {EMFILE, 4},  {ENFILE, 4},   {EACCES, 5},
      {EPERM, 5},   {EISDIR, 5},  {ETXTBSY, 5},      {EBUSY, 5},   {ENOSPC, 101}, {EDQUOT, 101},
      {EFBIG, 101}, {EROFS, 150}, {EIO, 152},        {ENXIO, 152}, {ENODEV, 152}, {ENOMEM, 203},
  };
  for (const auto& c : cases) EXPECT_EQ(MapHostError(c.Host), c.Code) << c.Host;
}

TEST(ShortString, CutsEveryWayOfGrowing) {
  // From 254 characters there is room for one more: y lands at index 254 and z is lost. The
  // single-character Append must then leave the full string at 255.
  ShortString s(std::string(254, 'x'));
  s.Append("yz");
  EXPECT_EQ(s.Length(), 255);
  EXPECT_EQ(s[254], 'y');
  s.Append('!');
  EXPECT_EQ(s.Length(), 255);
  // Lowering changes ASCII letters only; the byte 0xc4 must come through as it is.
  ShortString mixed("AbC\xc4z");
  mixed.LowerCase();
  EXPECT_EQ(mixed.View(), "abc\xc4z");
}

}  // namespace
