#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/host_names.h"
#include "platform/posix/syscalls.h"

namespace {

// Sets up the stream on an open handle with nothing read yet.
void StartInput(TextInput& text, int handle, bool ownsHandle) {
  text.Handle = handle;
  text.OwnsHandle = ownsHandle;
  text.AtEof = false;
  text.Pos = 0;
  text.End = 0;
}

// Whether a host descriptor is a directory, which reads as no text at all.
bool IsDirectory(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// Starts reading a text file, or standard input for an empty name.
int OpenTextInput(TextInput& text, std::string_view name) {
  if (name.empty()) {
    StartInput(text, STDIN_FILENO, false);
    return 0;
  }
  int fd = -1;
  int code = OpenHostName(name, O_RDONLY, 0, fd);
  if (code != 0) return code;
  if (IsDirectory(fd)) {
    Sys.Close(fd);
    return ErrAccessDenied;
  }
  StartInput(text, fd, true);
  return 0;
}

// Ends the reading; standard input stays open.
int CloseFile(TextInput& text) {
  int code = 0;
  if (text.OwnsHandle && Sys.Close(text.Handle) != 0) code = MapHostError(errno);
  StartInput(text, -1, false);
  return code;
}
