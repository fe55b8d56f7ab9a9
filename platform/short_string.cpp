/*
 * Keeps text in a fixed buffer with a length count, silently dropping what exceeds MaxLength, and
 * compares text without regard to ASCII case.
 */
#include <algorithm>
#include <cstring>

#include "platform/platform.h"

void ShortString::Assign(std::string_view text) {
  Len = 0;
  Append(text);
}

void ShortString::Append(std::string_view text) {
  std::size_t room = static_cast<std::size_t>(MaxLength - Len);
  std::size_t n = std::min(room, text.size());
  // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
  if (n > 0) std::memcpy(Chars + Len, text.data(), n);
  Len = static_cast<unsigned char>(Len + n);
}

void ShortString::Append(char c) {
  if (Len < MaxLength) Chars[Len++] = c;
}

// Only shortens: with Len 5, both Cut(9) and Cut(-1) change nothing.
void ShortString::Cut(int n) {
  if (n >= 0 && n < Len) Len = static_cast<unsigned char>(n);
}

void ShortString::LowerCase() {
  for (int i = 0; i < Len; ++i) Chars[i] = LowerAscii(Chars[i]);
}

void ShortString::UpperCase() {
  for (int i = 0; i < Len; ++i) Chars[i] = UpperAscii(Chars[i]);
}

// Returns the bytes used, length byte included: "abc" stores 3, a, b, c and gives 4.
std::size_t StoreText(unsigned char* dst, std::string_view text) {
  std::size_t n = std::min<std::size_t>(text.size(), ShortString::MaxLength);
  dst[0] = static_cast<unsigned char>(n);
  if (n > 0) std::memcpy(dst + 1, text.data(), n);
  return n + 1;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}
