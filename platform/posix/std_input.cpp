#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/syscalls.h"

// A duplicate of the handle is read, so that CloseFile closes the duplicate and standard input
// stays open for the rest of the process.
int OpenStandardInput(ByteFile& file) {
  file = ByteFile();
  file.Handle = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  return file.Handle >= 0 ? 0 : MapHostError(errno);
}
