// The Windows half's readings of a text other than its plain bytes; shared by the platform's own
// files only.
#pragma once

#include <cstddef>

#include "platform/platform.h"

// Gives the next bytes of a text read whole before its first line (TakeUnmarkedText), in UTF-8;
// got is 0 only at its end.
int ReadWholeText(TextInput& text, std::size_t& got);
