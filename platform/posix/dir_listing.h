// The host's side of the listings (platform/ahead/listing.h): a directory read into one through
// the host's calls, the sorted names of the walk's own searches, and the host's own view of a
// listed entry. platform/posix only.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <string_view>

#include "platform/ahead/listing.h"

// The names of a directory a search may deliver, as the read-ahead reads them: in the view's
// order, one of each set that differs only in case, each with whether the directory read called
// it a regular file. The walk's own search asks the host of each entry as it delivers it.
class SortedNames {
 public:
  SortedNames() = default;
  ~SortedNames();
  SortedNames(const SortedNames&) = delete;
  SortedNames& operator=(const SortedNames&) = delete;

  // Reads the names of the open directory that match the pattern; gives 0, else the host's error
  // when the directory cannot be read to its end, or ENOMEM when the heap has no room.
  int Read(HostDirectoryStream* dir, std::string_view pattern);
  std::size_t Count() const { return count_; }
  // The name, with a NUL after it.
  std::string_view Name(std::size_t i) const;
  bool Regular(std::size_t i) const;
  // Whether names that differ from it only in case were left out for it.
  bool Twinned(std::size_t i) const;

 private:
  ListingScratch scratch_;
  std::size_t count_ = 0;
};

// What the search saw of an entry, as the open of a delivered entry takes it.
void SeenOf(const ListedEntry& entry, struct stat& seen);

// The host's stream of a directory and the other way round, for the host half's own calls.
inline HostDirectoryStream* StreamOf(DIR* dir) {
  return reinterpret_cast<HostDirectoryStream*>(dir);
}
inline DIR* DirOf(HostDirectoryStream* stream) {
  return reinterpret_cast<DIR*>(stream);
}
