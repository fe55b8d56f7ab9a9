// Size values of the "l" and "p" switches: TryParseSize never crashes and agrees with a slow
// reference read straight from the rules; the switches that cannot end the run set what it read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings.h"
#include "cli/cli.h"

namespace {

// Stops the run with the input's verdict so that libFuzzer keeps the input as a crash.
void Expect(bool ok, const char* what, std::string_view text) {
  if (ok) return;
  std::fprintf(stderr, "size value \"%.*s\": %s\n", static_cast<int>(text.size()), text.data(),
               what);
  std::abort();
}

// The value of a digit in base 16 and below, or -1.
int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The number a run of digits of a base spells, capped far above every limit; nullopt when a
// character is not a digit of the base. The empty run is 0.
std::optional<std::uint64_t> SlowNumber(std::string_view digits, int base) {
  std::uint64_t n = 0;
  for (char c : digits) {
    int d = Digit(c);
    if (d < 0 || d >= base) return std::nullopt;
    n = n * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    if (n > (std::uint64_t{1} << 40)) n = std::uint64_t{1} << 40;
  }
  return n;
}

// The 32 bits of a number in range, with its sign; nullopt beyond the base's limit.
std::optional<std::int64_t> SlowInRange(std::uint64_t n, int base, bool negative) {
  const std::uint64_t limit = base == 10 ? 2147483647u + (negative ? 1u : 0u) : 4294967295u;
  if (n > limit) return std::nullopt;
  std::int64_t value = static_cast<std::int64_t>(n);
  if (base != 10 && value > 2147483647) value -= 4294967296LL;
  return negative ? -value : value;
}

// The signed 32-bit value of the low 32 bits of a number.
std::int32_t Low32(std::int64_t value) {
  std::uint64_t bits = static_cast<std::uint64_t>(value) & 0xffffffffu;
  return bits > 2147483647u
             ? static_cast<std::int32_t>(static_cast<std::int64_t>(bits) - 4294967296LL)
             : static_cast<std::int32_t>(bits);
}

// The size a text stands for, read as the rules put it: blanks, sign, prefix, then either digits
// alone or digits (possibly none) and one suffix, whose product must fit the signed 32 bits.
std::optional<std::int32_t> SlowSize(std::string_view text) {
  std::size_t i = text.find_first_not_of(" \t");
  if (i == std::string_view::npos) return std::nullopt;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  int base = 10;
  std::string_view rest = text.substr(i);
  if (rest.substr(0, 2) == "0x") {
    base = 16, rest.remove_prefix(2);
  } else if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x')) {
    base = 16, rest.remove_prefix(1);
  } else if (!rest.empty() && rest[0] == '%') {
    base = 2, rest.remove_prefix(1);
  } else if (!rest.empty() && rest[0] == '&') {
    base = 8, rest.remove_prefix(1);
  }
  if (rest.empty()) return std::nullopt;
  if (auto n = SlowNumber(rest, base)) {
    auto value = SlowInRange(*n, base, negative);
    if (!value) return std::nullopt;
    return Low32(*value);
  }
  const char suffix = rest.back();
  if (suffix != 'k' && suffix != 'm') return std::nullopt;
  auto n = SlowNumber(rest.substr(0, rest.size() - 1), base);
  if (!n) return std::nullopt;
  auto value = SlowInRange(*n, base, negative);
  if (!value) return std::nullopt;
  const std::int64_t product = std::int64_t{Low32(*value)} * (suffix == 'k' ? 1024 : 1048576);
  if (product < -2147483648LL || product > 2147483647) return std::nullopt;
  return static_cast<std::int32_t>(product);
}

// A switch made of "-", a letter and a value, as the command line hands it over.
ShortString Switch(char letter, std::string_view value) {
  ShortString argument("-");
  argument.Append(letter);
  argument.Append(value);
  return argument;
}

// The switches whose value cannot end the run: a size that TryParseSize reads, any output name,
// a verbosity digit with anything after it.
void CheckSwitches(std::string_view text) {
  const ShortString l = Switch('l', text);
  const std::string_view value = l.View().substr(2);
  std::int32_t size = 0;
  if (TryParseSize(value, size)) {
    ParseSwitch(l);
    Expect(Settings.MinSize == size, "-l sets another MinSize", text);
    ParseSwitch(Switch('p', value));
    Expect(Settings.MaxSize == size, "-p sets another MaxSize", text);
  }
  ParseSwitch(Switch('o', text));
  Expect(Settings.OutputName.View() == value, "-o sets another OutputName", text);
  if (!text.empty() && text[0] >= '0' && text[0] <= '2') {
    ParseSwitch(Switch('v', text));
    Expect(Settings.Verbosity == text[0] - '0', "-v sets another Verbosity", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::int32_t parsed = 12345;
  const bool ok = TryParseSize(text, parsed);
  const std::optional<std::int32_t> expected = SlowSize(text);
  Expect(ok == expected.has_value(), ok ? "read, but is no size value" : "not read", text);
  if (ok) Expect(parsed == *expected, "read as another value", text);
  CheckSwitches(text);
  return 0;
}
