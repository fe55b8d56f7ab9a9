// The source directory of a FUSE view the tests mount, from its command line.
#pragma once

#include <stdlib.h>

#include <string>

// The source as the host resolves it, empty for the root (paths inside the mount start with
// '/'); false when it does not exist.
inline bool TakeSource(const char* arg, std::string& source) {
  char* real = realpath(arg, nullptr);
  if (real == nullptr) return false;
  source = real;
  free(real);
  if (source == "/") source.clear();
  return true;
}
