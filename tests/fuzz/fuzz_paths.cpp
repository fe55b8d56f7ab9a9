// Path expansion and splitting on any text, with long and short names and several current
// directories: an expanded path is absolute, free of "." and ".." and empty components, and
// expands to itself; a split path joins back to what was split.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace {

// Stops the run so that libFuzzer keeps the input as a crash.
void Expect(bool ok, const char* what, std::string_view p, std::string_view result) {
  if (ok) return;
  std::fprintf(stderr, "path \"%.*s\" -> \"%.*s\": %s\n", static_cast<int>(p.size()), p.data(),
               static_cast<int>(result.size()), result.data(), what);
  std::abort();
}

// Current directories of drive C: the root, ordinary ones, and one so long that most results
// are cut.
const std::string& CurrentDir(int i) {
  static const std::string dirs[] = {"C:\\", "C:\\home\\ann", "C:\\Home\\Ann\\pics",
                                     "C:\\" + std::string(120, 'd') + "\\" + std::string(120, 'e')};
  return dirs[i];
}
constexpr int CurrentDirs = 4;

bool IsUpperLetter(char c) {
  return c >= 'A' && c <= 'Z';
}

// The shape every expanded path has: drive, colon, backslash; no slash; components neither
// empty, "." nor "..", except that a path cut at 255 may end in a piece of any kind.
void CheckShape(std::string_view p, const ShortString& expanded, bool longNames) {
  const std::string_view r = expanded.View();
  const bool maybeCut = r.size() == ShortString::MaxLength;
  Expect(r.size() >= 3 && IsUpperLetter(r[0]) && r[1] == ':' && r[2] == '\\',
         "does not start with a drive, \":\" and \"\\\"", p, r);
  Expect(r.find('/') == std::string_view::npos, "keeps a slash", p, r);
  const bool driven =
      p.size() >= 2 && p[1] == ':' && (IsUpperLetter(p[0]) || (p[0] >= 'a' && p[0] <= 'z'));
  Expect(r[0] == (driven ? UpperAscii(p[0]) : 'C'), "another drive", p, r);
  if (!longNames) {
    for (char c : r)
      Expect(!(c >= 'a' && c <= 'z'), "a lower-case letter without long names", p, r);
  }
  std::size_t start = 3;
  while (start < r.size()) {
    std::size_t end = r.find('\\', start);
    const bool last = end == std::string_view::npos || end + 1 == r.size();
    if (end == std::string_view::npos) end = r.size();
    const std::string_view part = r.substr(start, end - start);
    if (!(last && maybeCut)) {
      Expect(!part.empty() && part != "." && part != "..", "a bad component remains", p, r);
    }
    start = end + 1;
  }
  if (!maybeCut) {
    const bool trailing = r.back() == '\\';
    const bool wanted = r.size() == 3 || p.empty() || p.back() == '\\' || p.back() == '/';
    Expect(trailing == wanted, "a trailing backslash where none belongs, or none where one does", p,
           r);
  }
}

// Splits p both ways and checks that the parts join back to p and are cut where they should be.
void CheckSplit(std::string_view p) {
  const ShortString whole(p);
  for (bool longNames : {true, false}) {
    ShortString dir, name, ext;
    SplitPath(whole, dir, name, ext, longNames);
    std::string joined(dir.View());
    joined.append(name.View()).append(ext.View());
    Expect(joined == whole.View(), "dir, name and ext do not join to the path", whole, joined);
    Expect(dir.Empty() || dir.View().back() == '\\' || dir.View().back() == ':',
           "dir does not end at a backslash or colon", whole, dir);
    Expect(name.View().find_first_of("\\:") == std::string_view::npos &&
               ext.View().find_first_of("\\:") == std::string_view::npos,
           "name or ext holds a backslash or colon", whole, joined);
    Expect(ext.Empty() || ext[0] == '.', "ext does not start with a dot", whole, ext);
    if (longNames) {
      Expect(ext.Empty() || ext.View().find('.', 1) == std::string_view::npos,
             "ext holds a second dot with long names", whole, ext);
    } else {
      Expect(name.View().find('.') == std::string_view::npos, "name holds a dot without long names",
             whole, name);
    }
  }
}

// Whether p is relative on drive C: and never climbs: its expansion then begins with cwd.
bool StaysBelowCurrentDir(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':') return false;
  if (!p.empty() && (p[0] == '\\' || p[0] == '/')) return false;
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = p.size();
    if (p.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1024) return 0;
  const std::string_view p(reinterpret_cast<const char*>(data), size);
  for (int d = 0; d < CurrentDirs; ++d) {
    const std::string& cwd = CurrentDir(d);
    const ShortString longForm = ExpandPathFrom(p, cwd, true);
    CheckShape(p, longForm, true);
    ShortString shortForm = ExpandPathFrom(p, cwd, false);
    CheckShape(p, shortForm, false);
    ShortString upper = longForm;
    upper.UpperCase();
    Expect(shortForm == upper, "short names are not the long form upper-cased", p, shortForm);
    if (longForm.Length() < ShortString::MaxLength) {
      const std::string& other = CurrentDir((d + 1) % CurrentDirs);
      Expect(ExpandPathFrom(longForm, other, true) == longForm, "expanding again changes it", p,
             longForm);
      Expect(ExpandPathFrom(shortForm, other, false) == shortForm, "expanding again changes it", p,
             shortForm);
    }
    if (longForm.Length() < ShortString::MaxLength && StaysBelowCurrentDir(p)) {
      Expect(longForm.View().substr(0, cwd.size()) == cwd, "leaves the current directory", p,
             longForm);
    }
    CheckSplit(longForm);
  }
  CheckShape(p, ExpandPath(p), LongNames);
  CheckSplit(p);
  return 0;
}
