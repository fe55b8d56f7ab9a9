/*
 * Compares folded letters, then lengths, then raw bytes, so only identical names tie and std::sort
 * gets a strict order.
 */
#include "platform/view.h"

#include "platform/platform.h"

bool ViewOrder(std::string_view a, std::string_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned bytes put UTF-8 bytes above 127 after ASCII, whatever char's sign.
    auto fa = static_cast<unsigned char>(LowerAscii(a[i]));
    auto fb = static_cast<unsigned char>(LowerAscii(b[i]));
    if (fa != fb) return fa < fb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto ra = static_cast<unsigned char>(a[i]);
    auto rb = static_cast<unsigned char>(b[i]);
    if (ra != rb) return ra < rb;
  }
  return false;
}

