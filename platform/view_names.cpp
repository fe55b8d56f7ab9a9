/*
 * Orders and thins out the names of one directory and handles the start, filtering and failure of
 * a search. CollapseCase compares neighbours only, so its list must already be sorted by
 * ViewOrder. A search splits its mask first, tests entries with AttributesAdmit, and leaves a
 * failure's code in SearchStatus.
 */
#include <algorithm>

#include "platform/platform.h"
#include "platform/view.h"

bool ViewOrder(std::string_view a, std::string_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto fa = static_cast<unsigned char>(LowerAscii(a[i]));
    auto fb = static_cast<unsigned char>(LowerAscii(b[i]));
    if (fa != fb) return fa < fb;
  }
  // Length decides before raw bytes, so "ab" precedes "ABC" and names differing only in case stay
  // adjacent, as CollapseCase needs.
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto ra = static_cast<unsigned char>(a[i]);
    auto rb = static_cast<unsigned char>(b[i]);
    if (ra != rb) return ra < rb;
  }
  return false;
}

// A plain loop: find_first_of over a set of four looked each character up with a call of its own,
// a sixth of the read-ahead's time on names.
bool Addressable(std::string_view name) {
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return c == '\\' || c == '\r' || c == '\n' || c == '\0'; });
}

namespace {

bool HasCapitals(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

bool KeptOverInCase(std::string_view candidate, std::string_view chosen) {
  return HasCapitals(chosen) && !HasCapitals(candidate);
}

void CollapseCase(std::vector<std::string>& names) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < names.size();) {
    std::size_t end = i + 1;
    std::size_t chosen = i;
    while (end < names.size() && EqualIgnoringCase(names[end], names[i])) {
      // Of "A.JPG", "A.jpg", "a.jpg" the last is chosen; once a name without capitals is chosen,
      // nothing replaces it.
      if (KeptOverInCase(names[end], names[chosen])) chosen = end;
      ++end;
    }
    // Moving a string onto itself could empty it; out never passes i, so no unread name is
    // overwritten.
    if (out != chosen) names[out] = std::move(names[chosen]);
    ++out;
    i = end;
  }
  names.resize(out);
}

bool AttributesAdmit(std::uint8_t attr, std::uint8_t attrs) {
  constexpr std::uint8_t Guarded = AttrHidden | AttrSystem | AttrVolume | AttrDirectory;
  // Read-only and archive bits never exclude an entry; hidden plus archive fails only for want of
  // the hidden bit in attrs.
  return (attr & Guarded & ~attrs) == 0;
}

void EndFailedSearch(int code) {
  if (RunCannotGoOn(code)) IoErrorStop(code);
  SearchStatus = code;
}

void SplitMask(std::string_view mask, ShortString& dir, std::string& pattern) {
  ShortString name, ext;
  SplitPath(ExpandPath(mask), dir, name, ext);
  pattern.assign(name.View());
  pattern.append(ext.View());
}
