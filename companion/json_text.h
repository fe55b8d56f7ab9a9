// Host paths as JSON strings.
#pragma once

#include <string>
#include <string_view>

// The bytes as a quoted JSON string. Valid UTF-8 stays as it is; quotes, backslashes and control
// characters are escaped; each byte that is not part of valid UTF-8 becomes the escape of the
// lone surrogate U+DC00 + byte ("\udcff" for 0xFF), the form Python's "surrogateescape" gives,
// so that the original bytes can be had back.
std::string JsonString(std::string_view bytes);
