/*
 * Opens, reads, measures and closes files through the handle kept in ByteFile, each call giving 0
 * or an error code.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/host_names.h"
#include "platform/platform.h"
#include "platform/syscalls.h"

// Consulted at each OpenRead: 0 asks for reading, 1 for writing, any other value for both.
std::uint8_t OpenMode = 2;

namespace {

int AccessFlags() {
  switch (OpenMode) {
    case 0: return O_RDONLY;
    case 1: return O_WRONLY;
    default: return O_RDWR;
  }
}

}  // namespace

int OpenRead(ByteFile& file, std::string_view name) {
  // Non-blocking, so that a FIFO put in a file's place can never hang the run.
  return OpenHostName(name, AccessFlags() | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0, file.Handle);
}

// One host read may give less than asked, as from a pipe, so this reads on until it has n bytes or
// meets the end; callers take a count below n as the end.
int ReadBlock(ByteFile& file, void* buffer, std::uint32_t n, std::uint32_t& count) {
  count = 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (count < n) {
    ssize_t got = Sys.Read(file.Handle, bytes + count, n - count);
    if (got < 0) {
      if (errno == EINTR) continue;
      return MapHostError(errno);
    }
    if (got == 0) break;
    count += static_cast<std::uint32_t>(got);
  }
  return 0;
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
  int handle = file.Handle;
  // Cleared before the close, because Linux frees the descriptor even when close is interrupted,
  // and its number may soon be another file's.
  file.Handle = -1;
  if (Sys.Close(handle) != 0) return MapHostError(errno);
  return 0;
}
