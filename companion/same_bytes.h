// Comparing the bytes of two open files.
#pragma once

#include "platform/platform.h"

// Whether two open files hold the same bytes, each read from its first byte to its end; gives 0
// or the error code of a read.
int SameBytes(ByteFile& a, ByteFile& b, bool& same);
