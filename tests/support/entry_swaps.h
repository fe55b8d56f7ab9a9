// What a test puts in a file's place while the walk goes on: each thing the view must never read
// or enter in its place.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

struct EntrySwap {
  const char* Name;
  std::function<bool(const char*)> Make;  // makes it at a host path; false when it cannot
};

// A FIFO, a directory, a link to target and a device (which needs root; its kind of device, as
// /dev/zero, never ends when read).
inline std::vector<EntrySwap> EntrySwaps(const std::string& target) {
  return {
      {"fifo", [](const char* p) { return mkfifo(p, 0644) == 0; }},
      {"directory", [](const char* p) { return mkdir(p, 0755) == 0; }},
      {"link", [target](const char* p) { return symlink(target.c_str(), p) == 0; }},
      {"device", [](const char* p) { return mknod(p, S_IFCHR | 0644, makedev(1, 5)) == 0; }},
  };
}
