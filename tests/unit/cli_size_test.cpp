// Size values of the "l" and "p" switches: bases, range limits, suffixes and the texts that are
// none.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "cli/cli.h"

namespace {

constexpr std::int32_t Min32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t Max32 = std::numeric_limits<std::int32_t>::max();
constexpr std::optional<std::int32_t> Help = std::nullopt;

struct SizeCase {
  std::string_view Text;
  std::optional<std::int32_t> Size;  // Help: no size value
};

constexpr SizeCase Cases[] = {
    // Plain numbers, bases and signs.
    {"3000", 3000},
    {"30k", 30720},
    {"5m", 5242880},
    {"$10", 16},
    {"x10", 16},
    {"0x10", 16},
    {"%101", 5},
    {"&17", 15},
    {"007", 7},
    {"+5", 5},
    {"-5", -5},
    {"0", 0},
    {"-0", 0},
    {"0x0", 0},
    {"$FF", 255},
    {"0xAbC", 2748},
    // The limits of base 10.
    {"2147483647", Max32},
    {"000000000002147483647", Max32},
    {"2147483648", Help},
    {"-2147483648", Min32},
    {"-2147483649", Help},
    {"99999999999", Help},
    // The limits of bases 2, 8 and 16: 32 bits read as two's complement.
    {"$ffffffff", -1},
    {"0xFFFFFFFF", -1},
    {"$7fffffff", Max32},
    {"$80000000", Min32},
    {"$100000000", Help},
    {"-$1", -1},
    {"-$ffffffff", 1},
    {"-$80000000", Min32},
    {"%11111111111111111111111111111111", -1},
    {"%10000000000000000000000000000000", Min32},
    {"%111111111111111111111111111111111", Help},
    {"&37777777777", -1},
    {"&40000000000", Help},
    // Digits outside the base and characters that belong nowhere.
    {"%2", Help},
    {"&8", Help},
    {"12a", Help},
    {"$g", Help},
    {"00x10", Help},
    {"+-5", Help},
    {"1.5m", Help},
    // Suffixes: only as the very last character, the number before them read by the same rules.
    {"k", 0},
    {"m", 0},
    {"0k", 0},
    {"-k", 0},
    {"$k", 0},
    {"0xk", 0},
    {"$ak", 10240},
    {"%1m", 1048576},
    {"-1k", -1024},
    {"$ffffffffk", -1024},
    {"10kb", Help},
    {"k5", Help},
    {"10mk", Help},
    {"10K", Help},
    {"2147483648k", Help},
    // Products must lie in the signed 32 bits, the number's own sign and two's complement
    // included; beyond them they are no size, never their low 32 bits.
    {"2097151k", 2147482624},
    {"2047m", 2146435072},
    {"-2097152k", Min32},
    {"-2048m", Min32},
    {"$fffff800m", Min32},
    {"2097152k", Help},
    {"2048m", Help},
    {"-2097153k", Help},
    {"-2049m", Help},
    {"3072m", Help},
    {"4096m", Help},
    {"8191m", Help},
    {"8192m", Help},
    {"4194304k", Help},
    {"2147483647k", Help},
    {"-2147483648k", Help},
    {"$80000000k", Help},
    {"$7fffffffm", Help},
    // Blanks and tabs count only at the start.
    {" 5", 5},
    {"\t \t5", 5},
    {" k", 0},
    {"5 ", Help},
    {"+ 5", Help},
    {" \t", Help},
    // Texts that end before their first digit.
    {"", Help},
    {"-", Help},
    {"+", Help},
    {"$", Help},
    {"x", Help},
    {"0x", Help},
    {"%", Help},
    {"&", Help},
};

TEST(TryParseSize, ReadsEverySizeValueAndRejectsTheRest) {
  for (const SizeCase& c : Cases) {
    std::int32_t size = 12345;
    bool ok = TryParseSize(c.Text, size);
    EXPECT_EQ(ok, c.Size.has_value()) << '"' << c.Text << '"';
    if (ok && c.Size) {
      EXPECT_EQ(size, *c.Size) << '"' << c.Text << '"';
    }
  }
}

}  // namespace
