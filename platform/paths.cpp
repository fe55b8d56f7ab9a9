#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/view.h"

const bool LongNames = true;

namespace {

bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Whether a path starts with a drive letter and a colon.
bool HasDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && IsDriveLetter(path[0]);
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
  return ExpandPathAmong(p, currentDir, nullptr, longNames);
}

ShortString ExpandPathAmong(std::string_view p, std::string_view currentDir,
                            std::string (*driveDir)(char drive), bool longNames) {
  std::string s(p);
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  char current = HasDrive(currentDir) ? UpperAscii(currentDir[0]) : 'C';
  char drive = current;
  std::string_view rest = s;
  if (HasDrive(s)) {
    drive = UpperAscii(s[0]);
    rest.remove_prefix(2);
  }

  std::vector<std::string_view> parts;
  bool relative = rest.empty() || rest[0] != '\\';
  // A current directory that cannot be named (empty) leaves a relative name of the current drive
  // relative, for the host to resolve against the working directory itself.
  bool staysRelative = relative && drive == current && currentDir.empty();
  std::string other;  // another drive's current directory, which parts may point into
  if (relative) {
    // Relative: the current drive starts from the current directory, another drive from its own
    // when the host keeps one, else from its root.
    if (drive != current && driveDir != nullptr) other = driveDir(drive);
    std::string_view start = drive == current ? currentDir : std::string_view(other);
    if (start.size() > 2 && UpperAscii(start[0]) == drive) {
      AddComponents(start.substr(2), parts, false);
    }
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
