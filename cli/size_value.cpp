#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/settings.h"
#include "cli/cli.h"

namespace {

constexpr std::uint64_t DecimalLimit = 2147483647;
constexpr std::uint64_t BitsLimit = 4294967295;

// The outcome of reading a number: its 32 bits, or the position where the reading stopped.
struct Conversion {
  bool Ok = false;
  std::size_t FailAt = 0;
  std::uint32_t Bits = 0;
};

// The value of a digit character in any base up to 16; 16 for every other character.
unsigned DigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 16;
}

// Reads the base prefix at i, moving i past it; 10 when there is none.
unsigned ReadBase(std::string_view text, std::size_t& i) {
  if (i >= text.size()) return 10;
  char c = text[i];
  if (c == '$' || c == 'x') return ++i, 16;
  if (c == '%') return ++i, 2;
  if (c == '&') return ++i, 8;
  if (c == '0' && i + 1 < text.size() && text[i + 1] == 'x') return i += 2, 16;
  return 10;
}

// Reads a whole text as one number: blanks, sign, base prefix, digits. A failure names the first
// character that cannot stand where it does, or the end when no digit came at all.
Conversion Convert(std::string_view text) {
  Conversion result;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned base = ReadBase(text, i);
  // A zero standing last is the number's only digit, so it stays.
  while (i + 1 < text.size() && text[i] == '0') ++i;
  if (i >= text.size()) {
    result.FailAt = text.size();
    return result;
  }
  const std::uint64_t limit = base != 10 ? BitsLimit : DecimalLimit + (negative ? 1 : 0);
  std::uint64_t number = 0;
  for (; i < text.size(); ++i) {
    unsigned digit = DigitValue(text[i]);
    number = number * base + digit;
    if (digit >= base || number > limit) {
      result.FailAt = i;
      return result;
    }
  }
  // Negation in unsigned arithmetic keeps the two's-complement bits without overflow.
  std::uint32_t bits = static_cast<std::uint32_t>(number);
  result.Bits = negative ? 0u - bits : bits;
  result.Ok = true;
  return result;
}

// Reads 32 bits as a two's-complement signed value.
std::int32_t ToSigned(std::uint32_t bits) {
  if (bits <= 2147483647u) return static_cast<std::int32_t>(bits);
  return static_cast<std::int32_t>(static_cast<std::int64_t>(bits) - 4294967296LL);
}

// The factor of a size suffix; 0 for any other character.
std::uint32_t SuffixFactor(char c) {
  if (c == 'k') return 1024u;
  if (c == 'm') return 1048576u;
  return 0;
}

}  // namespace

// Reads a size value: a number, or a number cut short by a "k" or "m" as its last character,
// times the suffix's factor. A product outside the signed 32 bits is no size: kept to its low 32
// bits, as it once was, 4096m became 0 (no limit) and 3072m a negative limit that admits nothing.
bool TryParseSize(std::string_view value, std::int32_t& size) {
  Conversion whole = Convert(value);
  if (whole.Ok) {
    size = ToSigned(whole.Bits);
    return true;
  }
  if (whole.FailAt + 1 != value.size()) return false;
  std::uint32_t factor = SuffixFactor(value.back());
  if (factor == 0) return false;
  // Everything before the suffix was read without a fault, so this can fail only for want of a
  // digit, and then the number is 0.
  Conversion before = Convert(value.substr(0, value.size() - 1));
  const std::int64_t product = std::int64_t{ToSigned(before.Ok ? before.Bits : 0u)} * factor;
  if (product < INT32_MIN || product > INT32_MAX) return false;
  size = static_cast<std::int32_t>(product);
  return true;
}

// A switch's size value; a text that is none ends the run with the help.
std::int32_t ParseSize(std::string_view value) {
  std::int32_t size = 0;
  if (!TryParseSize(value, size)) ShowHelp();
  return size;
}
