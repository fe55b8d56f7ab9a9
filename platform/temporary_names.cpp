/*
 * Builds temporary file names carrying a process number, a running count and an attempt number,
 * and reads the process number back from such names.
 */
#include "platform/temporary_names.h"

#include <cstdint>

namespace {

constexpr std::string_view Prefix = ".twinlyst-paths.";

// Any process number either host gives: a DWORD on Windows.
constexpr std::uint64_t LargestProcess = 0xFFFFFFFF;

}  // namespace

std::string TemporaryName(unsigned long process, int attempt) {
  static unsigned counter = 0;
  return std::string(Prefix) + std::to_string(process) + "." + std::to_string(++counter) + "." +
         std::to_string(attempt);
}

unsigned long MakerOfTemporaryName(std::string_view name) {
  if (name.substr(0, Prefix.size()) != Prefix) return 0;
  name.remove_prefix(Prefix.size());
  std::uint64_t process = 0;
  int dots = 0;
  bool digit = false;
  for (char c : name) {
    if (c == '.') {
      if (!digit) return 0;
      ++dots;
      digit = false;
    } else if (c >= '0' && c <= '9') {
      if (dots == 0) process = process * 10 + static_cast<std::uint64_t>(c - '0');
      // Checked after every digit, so the next multiplication by ten starts below 2^32 and cannot
      // overflow 64 bits.
      if (process > LargestProcess) return 0;
      digit = true;
    } else {
      return 0;
    }
  }
  // Three digit runs are required: ".twinlyst-paths.412.7.0" gives 412, while
  // ".twinlyst-paths.412.7" has one dot after the prefix and gives 0.
  return dots == 2 && digit ? static_cast<unsigned long>(process) : 0;
}
