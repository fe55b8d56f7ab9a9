// Which bytes of a copy share the kept file's places on the disk, from FS_IOC_FIEMAP: shared
// extents are those a dedupe made or found made, and bytes newly shared are the difference.
#include <linux/fiemap.h>
#include <linux/fs.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/syscalls.h"

namespace {

// One extent: where it lies in the file and on the disk.
struct Extent {
  std::uint64_t Logical = 0;
  std::uint64_t Physical = 0;
  std::uint64_t Length = 0;
};

constexpr unsigned ExtentsPerCall = 512;

// Flags of extents whose place on the disk says nothing: inline data cannot be shared, and the
// others have no place of their own yet.
constexpr std::uint32_t NoPlace = FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_UNKNOWN |
                                  FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_DATA_ENCRYPTED |
                                  FIEMAP_EXTENT_NOT_ALIGNED | FIEMAP_EXTENT_ENCODED;

// The extents of the file's first size bytes that lie at places of their own, the data flushed
// first so that none is still delayed; a call at a time, from where the last one ended.
int ExtentsOf(ByteFile& file, std::uint64_t size, std::vector<Extent>& extents) {
  std::vector<unsigned char> buffer(sizeof(fiemap) + ExtentsPerCall * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(buffer.data());
  std::uint64_t start = 0;
  while (start < size) {
    std::fill(buffer.begin(), buffer.end(), 0);
    map->fm_start = start;
    map->fm_length = size - start;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = ExtentsPerCall;
    if (Sys.Ioctl(file.Handle, FS_IOC_FIEMAP, map) != 0) {
      return errno == EOPNOTSUPP || errno == ENOTTY ? ErrNotSupported : MapHostError(errno);
    }
    if (map->fm_mapped_extents == 0) break;
    bool last = false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const fiemap_extent& x = map->fm_extents[i];
      last = last || (x.fe_flags & FIEMAP_EXTENT_LAST) != 0;
      start = std::max<std::uint64_t>(start, x.fe_logical + x.fe_length);
      if ((x.fe_flags & NoPlace) != 0 || x.fe_logical >= size) continue;
      extents.push_back(
          {x.fe_logical, x.fe_physical, std::min<std::uint64_t>(x.fe_length, size - x.fe_logical)});
    }
    if (last) break;
  }
  return 0;
}

// The bytes where a copy's extent and a kept one hold the same part of the file at one place.
std::uint64_t Overlap(const Extent& copy, const Extent& kept) {
  if (copy.Physical - copy.Logical != kept.Physical - kept.Logical) return 0;
  std::uint64_t from = std::max(copy.Logical, kept.Logical);
  std::uint64_t to = std::min(copy.Logical + copy.Length, kept.Logical + kept.Length);
  return to > from ? to - from : 0;
}

}  // namespace

// Only the same part of both files counts: a dedupe shares a range with the same range, and a
// copy's block that lies where the kept file has another part of itself was not shared by us.
int ExtentsSharedWith(ByteFile& kept, ByteFile& copy, std::int64_t size, SharedExtents& extents) {
  extents = SharedExtents();
  auto bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
  std::vector<Extent> ofKept;
  std::vector<Extent> ofCopy;
  int code = ExtentsOf(kept, bytes, ofKept);
  if (code == 0) code = ExtentsOf(copy, bytes, ofCopy);
  if (code != 0) return code;
  for (const Extent& c : ofCopy) {
    extents.Data += static_cast<std::int64_t>(c.Length);
    for (const Extent& k : ofKept) extents.Shared += static_cast<std::int64_t>(Overlap(c, k));
  }
  return 0;
}
