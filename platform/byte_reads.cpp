// The reads of the files of bytes over one host read: through the read buffer, where the host is
// asked for large blocks whatever run length the caller wants, or straight into the caller's
// buffer.
#include <cstring>

#include "platform/host_io.h"
#include "platform/platform.h"

namespace {

// The host is read in blocks of this size, far fewer calls than the digest's runs would make.
constexpr std::uint32_t ReadBufferSize = 128 * 1024;

// One read buffer kept between files, so that reading many files allocates it once. Each
// thread keeps its own: files are closed on the workers too.
thread_local unsigned char* SpareBuffer = nullptr;

// One host read into buffer; AtEnd is set when the file has no more bytes: a read gave none, or
// fewer than asked that end where the file ended when it was opened. A file read to its size that
// way is not asked once more for the nothing that would confirm it; a short read anywhere else is
// one of a network's or FUSE's, and the host is asked again.
int ReadHost(ByteFile& file, unsigned char* buffer, std::uint32_t n, std::uint32_t& got) {
  std::size_t done = 0;
  int code = HostRead(file.Handle, buffer, n, done);
  if (code != 0) return code;
  got = static_cast<std::uint32_t>(done);
  file.Delivered += static_cast<std::int64_t>(done);
  file.AtEnd = done == 0 || (done < n && file.Delivered == file.SizeAtOpen);
  return 0;
}

// Refills the read buffer; at the end of the file it holds nothing.
int Refill(ByteFile& file) {
  if (file.Buffer == nullptr) {
    file.Buffer = SpareBuffer != nullptr ? SpareBuffer
                                         : static_cast<unsigned char*>(AllocBlock(ReadBufferSize));
    SpareBuffer = nullptr;
  }
  file.Pos = 0;
  file.End = 0;
  return ReadHost(file, file.Buffer, ReadBufferSize, file.End);
}

}  // namespace

int ReadBlock(ByteFile& file, void* buffer, std::uint32_t n, std::uint32_t& count) {
  count = 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (count < n) {
    if (file.Pos == file.End) {
      if (file.AtEnd) break;
      std::uint32_t got = 0;
      // A large run goes straight to the caller's buffer.
      int code = n - count >= ReadBufferSize ? ReadHost(file, bytes + count, n - count, got)
                                             : Refill(file);
      if (code != 0) return code;
      count += got;
      continue;
    }
    std::uint32_t take = file.End - file.Pos;
    if (take > n - count) take = n - count;
    std::memcpy(bytes + count, file.Buffer + file.Pos, take);
    file.Pos += take;
    count += take;
  }
  return 0;
}

int ReadBlock(ByteFile& file, void* buffer, std::uint32_t n) {
  std::uint32_t count = 0;
  int code = ReadBlock(file, buffer, n, count);
  if (code != 0) return code;
  return count < n ? ErrReadPastEnd : 0;
}

// Network and FUSE file systems give short reads anywhere in a file, so the host is asked again
// until the run is full or a read gives nothing: only that is the end.
int ReadDirect(ByteFile& file, void* buffer, std::uint32_t n, std::uint32_t& count) {
  count = 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (count < n && !file.AtEnd) {
    std::uint32_t got = 0;
    int code = ReadHost(file, bytes + count, n - count, got);
    if (code != 0) return code;
    count += got;
  }
  return 0;
}

void DropReadBuffer(ByteFile& file) {
  if (file.Buffer == nullptr) return;
  if (SpareBuffer == nullptr) {
    SpareBuffer = file.Buffer;
  } else {
    FreeBlock(file.Buffer);
  }
  file.Buffer = nullptr;
}
