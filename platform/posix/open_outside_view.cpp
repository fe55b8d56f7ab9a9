#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/posix/syscalls.h"

namespace {

// Closes a descriptor that is not handed on, giving the code of the failure that came first.
int Abandon(int fd, int code) {
  Sys.Close(fd);
  return code;
}

}  // namespace

// open(2) on the name as given, as the host's own tools open theirs: the shell's <(...) hands
// over a /dev/fd name, a pipeline a FIFO, a user a link to where the file lies; none of them is a
// file the view would open. Blocking, since a FIFO's writer may come later.
int OpenReadOutsideView(ByteFile& file, std::string_view hostPath) {
  file = ByteFile();
  // A NUL would end the host's name early, at a name that was not given.
  if (hostPath.find('\0') != std::string_view::npos) return ErrFileNotFound;
  std::string path(hostPath);
  int fd = Sys.Open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return MapHostError(errno);
  struct stat st;
  if (fstat(fd, &st) != 0) return Abandon(fd, MapHostError(errno));
  // A directory opens on Linux but reads as an error; the view has it as access denied.
  if (S_ISDIR(st.st_mode)) return Abandon(fd, ErrAccessDenied);
  file.Handle = fd;
  file.SizeAtOpen = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
  return 0;
}
