#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/host_io.h"
#include "platform/platform.h"
#include "platform/posix/host_names.h"
#include "platform/posix/syscalls.h"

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
  file = ByteFile();
  return OpenRegularFile(name, AccessFlags(), file.Handle, file.SizeAtOpen);
}

int OpenNamedRead(ByteFile& file, std::string_view name, bool& sizeKnown) {
  file = ByteFile();
  sizeKnown = false;
  int code = OpenNamedInput(name, file.Handle);
  if (code != 0) return code;
  struct stat st;
  if (fstat(file.Handle, &st) != 0) {
    code = MapHostError(errno);
    CloseFile(file);
    return code;
  }
  // A FIFO or a device tells no size; a regular file's is the size the open saw.
  sizeKnown = S_ISREG(st.st_mode);
  file.SizeAtOpen = sizeKnown ? static_cast<std::int64_t>(st.st_size) : 0;
  return 0;
}

int OpenOwnExecutable(ByteFile& file) {
  file = ByteFile();
  file.Handle = Sys.Open("/proc/self/exe", O_RDONLY | O_CLOEXEC, 0);
  return file.Handle >= 0 ? 0 : MapHostError(errno);
}

int FileSizeOf(ByteFile& file, std::int64_t& size) {
  struct stat st;
  if (fstat(file.Handle, &st) != 0) return MapHostError(errno);
  size = static_cast<std::int64_t>(st.st_size);
  return 0;
}

int CloseFile(ByteFile& file) {
  DropReadBuffer(file);
  int handle = file.Handle;
  file = ByteFile();
  if (Sys.Close(handle) != 0) return MapHostError(errno);
  return 0;
}
