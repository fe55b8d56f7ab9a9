// Name patterns on any pattern and name: MatchesPattern agrees with a plain recursive matcher,
// "*" and "*.*" match every name, and a pattern without wildcards is a comparison ignoring case.
//
// Input: one byte giving the pattern's length, the pattern, then the name.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace {

constexpr std::size_t ReferenceLimit = 64;  // longer texts are only run, not compared

// Stops the run so that libFuzzer keeps the input as a crash.
void Expect(bool ok, const char* what, std::string_view pattern, std::string_view name) {
  if (ok) return;
  std::fprintf(stderr, "pattern \"%.*s\", name \"%.*s\": %s\n", static_cast<int>(pattern.size()),
               pattern.data(), static_cast<int>(name.size()), name.data(), what);
  std::abort();
}

char Fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether pattern from p matches name from n, straight from the definition; memo holds 0 for
// not yet known, 1 for no, 2 for yes.
bool SlowGlob(std::string_view pattern, std::size_t p, std::string_view name, std::size_t n,
              std::vector<std::uint8_t>& memo) {
  std::uint8_t& known = memo[p * (name.size() + 1) + n];
  if (known != 0) return known == 2;
  bool match;
  if (p == pattern.size()) {
    match = n == name.size();
  } else if (pattern[p] == '*') {
    match = SlowGlob(pattern, p + 1, name, n, memo) ||
            (n < name.size() && SlowGlob(pattern, p, name, n + 1, memo));
  } else {
    match = n < name.size() && (pattern[p] == '?' || Fold(pattern[p]) == Fold(name[n])) &&
            SlowGlob(pattern, p + 1, name, n + 1, memo);
  }
  known = match ? 2 : 1;
  return match;
}

bool SlowGlob(std::string_view pattern, std::string_view name) {
  std::vector<std::uint8_t> memo((pattern.size() + 1) * (name.size() + 1), 0);
  return SlowGlob(pattern, 0, name, 0, memo);
}

// The whole rule: a plain match, or a pattern ending in ".*" whose front matches a dotless name.
bool SlowMatches(std::string_view pattern, std::string_view name) {
  if (SlowGlob(pattern, name)) return true;
  const bool anyExt = pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*";
  return anyExt && name.find('.') == std::string_view::npos &&
         SlowGlob(pattern.substr(0, pattern.size() - 2), name);
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 4096) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = std::min<std::size_t>(data[0], rest.size());
  const std::string_view pattern = rest.substr(0, split);
  const std::string_view name = rest.substr(split);

  const bool match = MatchesPattern(pattern, name);
  Expect(MatchesPattern("*", name), "\"*\" does not match", "*", name);
  Expect(MatchesPattern("*.*", name), "\"*.*\" does not match", "*.*", name);
  if (pattern.find_first_of("*?") == std::string_view::npos) {
    Expect(match == SameIgnoringCase(pattern, name), "a plain pattern is no comparison", pattern,
           name);
  }
  if (pattern.size() <= ReferenceLimit && name.size() <= ReferenceLimit) {
    Expect(match == SlowMatches(pattern, name),
           match ? "matches, but should not" : "does not match", pattern, name);
  }
  // A name as its own pattern: any wildcards in it match themselves as well.
  if (name.size() <= ReferenceLimit) {
    Expect(MatchesPattern(name, name), "a name does not match itself", name, name);
  }
  return 0;
}
