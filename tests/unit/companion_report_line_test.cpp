// Which lines a report may hold, and the path an item line gives.
#include <gtest/gtest.h>

#include <string>

#include "companion/report_line.h"

namespace {

// Feeds single lines to ClassifyLine and checks three results together: the returned kind, the
// path of an item line, and the reason, which must be filled for malformed lines and empty for the
// others.
struct LineCase {
  std::string Line;
  LineKind Kind;
  std::string Path;  // for an item line
};

TEST(ClassifyLine, TellsGroupAndItemLinesFromEverythingElse) {
  // The three characters of the drive and root plus 252 give 255, the longest path an item may
  // carry; the row that adds one more n, 256 in all, must be malformed.
  const std::string longest = "c:\\" + std::string(252, 'n');
  // The row with the zero byte states its length, 9, since otherwise the string would end before
  // that byte and the line would pass as an item.
  const LineCase cases[] = {
      {"#1", LineKind::Group, ""},
      {"#2147483647", LineKind::Group, ""},
      {"#", LineKind::Malformed, ""},
      {"#1 ", LineKind::Malformed, ""},
      {"# 1", LineKind::Malformed, ""},
      {"#1a", LineKind::Malformed, ""},
      {"1) c:\\a b\\x.txt", LineKind::Item, "c:\\a b\\x.txt"},
      {"12) D:\\x", LineKind::Item, "D:\\x"},
      {"1)  c:\\x", LineKind::Malformed, ""},
      {"1) c:x", LineKind::Malformed, ""},
      {"1) \\x", LineKind::Malformed, ""},
      {"1) x.txt", LineKind::Malformed, ""},
      {"1)c:\\x", LineKind::Malformed, ""},
      {") c:\\x", LineKind::Malformed, ""},
      {"x) c:\\x", LineKind::Malformed, ""},
      {"1) " + longest, LineKind::Item, longest},
      {"1) " + longest + "n", LineKind::Malformed, ""},
      {std::string("1) c:\\a\0b", 9), LineKind::Malformed, ""},
      {"1) c:\\a\rb", LineKind::Malformed, ""},
      {"", LineKind::Malformed, ""},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.Line);
    std::string_view path;
    std::string_view why;
    LineKind kind = ClassifyLine(c.Line, path, why);
    EXPECT_EQ(kind, c.Kind);
    if (kind == LineKind::Item) {
      EXPECT_EQ(path, c.Path);
    }
    EXPECT_EQ(why.empty(), kind != LineKind::Malformed);
  }
}

}  // namespace
