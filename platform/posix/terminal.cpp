// What a person at a terminal sees, and the clock that paces it.
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"

bool StdErrIsTerminal() {
  return isatty(STDERR_FILENO) != 0;
}

std::int64_t MonotonicMilliseconds() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
