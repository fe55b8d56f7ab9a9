// The read-ahead of directories, which the Windows half does not have yet: each search reads its
// directory as it starts, as a walk without threads ahead does, and delivers the same entries.
#include "platform/platform.h"

void SetSearchAhead(int) {}
