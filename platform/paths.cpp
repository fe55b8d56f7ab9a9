#include <string>
#include <vector>

#include "platform/platform.h"

const bool LongNames = true;

namespace {

bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Appends the components of a backslash path to parts, dropping "." and empty ones and letting
// ".." take away the component before it (at the root only itself; a path that stays relative
// keeps the ".." that lead out of its start).
void AddComponents(std::string_view path, std::vector<std::string_view>& parts, bool relative) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == ".." && relative && (parts.empty() || parts.back() == "..")) {
      parts.push_back(part);
    } else if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
}

}  // namespace

ShortString ExpandPathFrom(std::string_view p, std::string_view currentDir, bool longNames) {
  std::string s(p);
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  char drive = 'C';
  std::string_view rest = s;
  if (s.size() >= 2 && s[1] == ':' && IsDriveLetter(s[0])) {
    drive = UpperAscii(s[0]);
    rest.remove_prefix(2);
  }

  std::vector<std::string_view> parts;
  bool relative = rest.empty() || rest[0] != '\\';
  // Relative: drive C: starts from the current directory; the other drives hold only a root. A
  // current directory that cannot be named (empty) leaves the name relative, for the host to
  // resolve against the working directory itself.
  bool staysRelative = relative && drive == 'C' && currentDir.empty();
  if (relative && drive == 'C' && currentDir.size() > 2) {
    AddComponents(currentDir.substr(2), parts, false);
  }
  AddComponents(rest, parts, staysRelative);

  std::string result;
  if (!staysRelative) result = {drive, ':', '\\'};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result += '\\';
    result.append(parts[i]);
  }
  bool trailing = p.empty() || p.back() == '\\' || p.back() == '/';
  if (trailing && !parts.empty()) result += '\\';

  ShortString expanded(result);
  if (!longNames) expanded.UpperCase();
  return expanded;
}

void SplitPath(std::string_view p, ShortString& dir, ShortString& name, ShortString& ext,
               bool longNames) {
  std::size_t cut = p.find_last_of("\\:");
  std::size_t restStart = (cut == std::string_view::npos) ? 0 : cut + 1;
  dir = p.substr(0, restStart);
  std::string_view rest = p.substr(restStart);
  std::size_t dot = longNames ? rest.rfind('.') : rest.find('.');
  if (dot == std::string_view::npos) dot = rest.size();
  name = rest.substr(0, dot);
  ext = rest.substr(dot);
}
