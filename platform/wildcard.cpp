#include "platform/platform.h"

namespace {

// Plain wildcard match ignoring ASCII case; a "*" retried from its last position on a mismatch
// keeps it linear in practice and never recursive.
bool Glob(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  // The walk's own patterns, which every name matches, asked of every entry of a tree.
  if (pattern == "*" || pattern == "*.*") return true;
  if (Glob(pattern, name)) return true;
  // "name.*" stands also for a name without any extension, as "*.*" stands for every name.
  bool endsInAnyExt = pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*";
  return endsInAnyExt && name.find('.') == std::string_view::npos &&
         Glob(pattern.substr(0, pattern.size() - 2), name);
}
