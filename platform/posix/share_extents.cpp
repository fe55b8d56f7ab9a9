// FIDEDUPERANGE: the kernel compares two ranges under its locks and shares them only when equal.
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/syscalls.h"

namespace {

// The host's error of one destination, or of the whole request, in the acts' codes.
int MapDedupeError(int hostError) {
  switch (hostError) {
    case EXDEV: return ErrNotSameDevice;
    case EOPNOTSUPP:
    case ENOTTY:
    case EINVAL: return ErrNotSupported;
    default: return MapHostError(hostError);
  }
}

}  // namespace

// The ioctl's own result proves nothing: every destination starts as "same, 0 bytes", so only
// the destination's status and its count tell what was done.
int ShareExtents(ByteFile& source, ByteFile& dest, std::int64_t offset, std::int64_t length,
                 std::int64_t& shared, bool& differs) {
  shared = 0;
  differs = false;
  // One request for one destination: the range, then the destination's record after it.
  alignas(file_dedupe_range) unsigned char
      request[sizeof(file_dedupe_range) + sizeof(file_dedupe_range_info)] = {};
  auto* range = reinterpret_cast<file_dedupe_range*>(request);
  range->src_offset = static_cast<std::uint64_t>(offset);
  range->src_length = static_cast<std::uint64_t>(length);
  range->dest_count = 1;
  file_dedupe_range_info& done = range->info[0];
  done.dest_fd = dest.Handle;
  done.dest_offset = static_cast<std::uint64_t>(offset);
  if (Sys.Ioctl(source.Handle, FIDEDUPERANGE, range) != 0) return MapDedupeError(errno);
  if (done.status == FILE_DEDUPE_RANGE_DIFFERS) {
    differs = true;
    return 0;
  }
  if (done.status < 0) return MapDedupeError(-done.status);
  if (done.status != FILE_DEDUPE_RANGE_SAME) return ErrNotSupported;
  shared = static_cast<std::int64_t>(done.bytes_deduped);
  return 0;
}
