#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host_io.h"
#include "platform/platform.h"
#include "platform/posix/host_names.h"
#include "platform/posix/syscalls.h"

namespace {

// Whether a host descriptor is a directory, which reads as no text at all.
bool IsDirectory(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// Starts reading a text file, or standard input for an empty name.
int OpenTextInput(TextInput& text, std::string_view name) {
  if (name.empty()) {
    StartTextInput(text, STDIN_FILENO, false);
    return 0;
  }
  int fd = -1;
  int code = OpenHostName(name, O_RDONLY, 0, fd);
  if (code != 0) return code;
  if (IsDirectory(fd)) {
    Sys.Close(fd);
    return ErrAccessDenied;
  }
  StartTextInput(text, fd, true);
  return 0;
}

// Ends the reading; standard input stays open.
int CloseFile(TextInput& text) {
  int code = 0;
  if (text.OwnsHandle && Sys.Close(text.Handle) != 0) code = MapHostError(errno);
  StartTextInput(text, -1, false);
  return code;
}
