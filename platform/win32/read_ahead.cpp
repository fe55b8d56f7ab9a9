// The read-ahead of directories (platform/ahead) is not built for Windows yet, whose half reads no
// listing for it: each search reads its directory as it starts, as a walk without threads ahead
// does, and delivers the same entries.
#include "platform/platform.h"

void SetSearchAhead(int) {}
