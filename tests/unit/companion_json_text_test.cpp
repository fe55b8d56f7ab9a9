// JSON strings of host paths: which bytes stay, which are escaped, and that the escapes of bytes
// outside UTF-8 give the bytes back.
#include <gtest/gtest.h>

#include <string>

#include "companion/json_text.h"

namespace {

// Pairs raw input bytes with the exact quoted text JsonString must return, so one loop checks both
// the bytes that pass through and those that turn into escapes. Why names the row when a
// comparison fails.
struct JsonCase {
  const char* Why;
  std::string Bytes;
  std::string Json;
};

TEST(JsonString, EscapesWhatJsonNeedsAndKeepsValidUtf8) {
  const JsonCase cases[] = {
      {"plain", "/home/ann/a.txt", "\"/home/ann/a.txt\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"short escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"other control characters", std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001f\\u0000\""},
      {"DEL stays", "\x7f", "\"\x7f\""},
      {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"highest code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
      {"Latin-1 byte", "caf\xe9", "\"caf\\udce9\""},
      {"lone continuation byte", "\x80", "\"\\udc80\""},
      {"overlong slash", "\xc0\xaf", "\"\\udcc0\\udcaf\""},
      {"overlong three bytes", "\xe0\x80\xaf", "\"\\udce0\\udc80\\udcaf\""},
      {"encoded surrogate", "\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},
      {"sequence cut by an ASCII byte", "\xe2\x82x", "\"\\udce2\\udc82x\""},
      {"sequence cut by the end", "a\xf0\x9f\x98", "\"a\\udcf0\\udc9f\\udc98\""},
      {"lead byte never valid", "\xff\xfe", "\"\\udcff\\udcfe\""},
  };
  for (const JsonCase& c : cases) {
    SCOPED_TRACE(c.Why);
    EXPECT_EQ(JsonString(c.Bytes), c.Json);
  }
}

}  // namespace
