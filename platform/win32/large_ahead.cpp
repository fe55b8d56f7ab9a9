// The large files digested ahead of the walk, which the Windows half does not have yet: every
// file is digested when the walk reaches it.
#include "platform/platform.h"

void SetLargeFilesAhead(int, std::int64_t, std::int64_t) {}

bool DigestMadeAhead(const ByteFile&, unsigned char*) {
  return false;
}
