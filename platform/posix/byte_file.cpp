#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/host_names.h"
#include "platform/posix/syscalls.h"

std::uint8_t OpenMode = 2;

namespace {

// The host is read in blocks of this size, far fewer calls than the digest's runs would make.
constexpr std::uint32_t ReadAheadSize = 128 * 1024;

// One read-ahead buffer kept between files, so that digesting many files allocates it once.
unsigned char* SpareBuffer = nullptr;

int AccessFlags() {
  switch (OpenMode) {
    case 0: return O_RDONLY;
    case 1: return O_WRONLY;
    default: return O_RDWR;
  }
}

// One host read, retried when a signal interrupts it; gives the count or -1 with errno set.
ssize_t HostRead(int handle, void* buffer, std::size_t n) {
  for (;;) {
    ssize_t got = Sys.Read(handle, buffer, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Refills the read-ahead buffer; at the end of the file it holds nothing.
int Refill(ByteFile& file) {
  if (file.Buffer == nullptr) {
    file.Buffer = SpareBuffer != nullptr ? SpareBuffer
                                         : static_cast<unsigned char*>(AllocBlock(ReadAheadSize));
    SpareBuffer = nullptr;
  }
  ssize_t got = HostRead(file.Handle, file.Buffer, ReadAheadSize);
  if (got < 0) return MapHostError(errno);
  file.Pos = 0;
  file.End = static_cast<std::uint32_t>(got);
  file.AtEnd = got == 0;
  return 0;
}

}  // namespace

int OpenRead(ByteFile& file, std::string_view name) {
  file = ByteFile();
  return OpenRegularFile(name, AccessFlags(), file.Handle, file.SizeAtOpen);
}

int OpenOwnExecutable(ByteFile& file) {
  file = ByteFile();
  file.Handle = Sys.Open("/proc/self/exe", O_RDONLY | O_CLOEXEC, 0);
  return file.Handle >= 0 ? 0 : MapHostError(errno);
}

int ReadBlock(ByteFile& file, void* buffer, std::uint32_t n, std::uint32_t& count) {
  count = 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (count < n) {
    if (file.Pos == file.End) {
      if (file.AtEnd) break;
      if (n - count >= ReadAheadSize) {
        // A large run goes straight to the caller's buffer.
        ssize_t got = HostRead(file.Handle, bytes + count, n - count);
        if (got < 0) return MapHostError(errno);
        file.AtEnd = got == 0;
        count += static_cast<std::uint32_t>(got);
        continue;
      }
      int code = Refill(file);
      if (code != 0) return code;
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

int ReadDirect(ByteFile& file, void* buffer, std::uint32_t n, std::uint32_t& count) {
  ssize_t got = HostRead(file.Handle, buffer, n);
  count = got > 0 ? static_cast<std::uint32_t>(got) : 0;
  return got < 0 ? MapHostError(errno) : 0;
}

int ReadBlock(ByteFile& file, void* buffer, std::uint32_t n) {
  std::uint32_t count = 0;
  int code = ReadBlock(file, buffer, n, count);
  if (code != 0) return code;
  return count < n ? ErrReadPastEnd : 0;
}

int FileSizeOf(ByteFile& file, std::int64_t& size) {
  struct stat st;
  if (fstat(file.Handle, &st) != 0) return MapHostError(errno);
  size = static_cast<std::int64_t>(st.st_size);
  return 0;
}

int CloseFile(ByteFile& file) {
  if (file.Buffer != nullptr) {
    if (SpareBuffer == nullptr) {
      SpareBuffer = file.Buffer;
    } else {
      FreeBlock(file.Buffer);
    }
  }
  int handle = file.Handle;
  file = ByteFile();
  if (Sys.Close(handle) != 0) return MapHostError(errno);
  return 0;
}
