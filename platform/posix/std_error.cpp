#include <unistd.h>

#include "platform/platform.h"

// Standard error needs no start of its own: its handle is fixed, and it is never a device stream,
// so its users decide when it is flushed.
TextOutput StdErr{STDERR_FILENO, false, false, 0, {}};
