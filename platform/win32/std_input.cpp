#include "platform/platform.h"
#include "platform/win32/syscalls.h"

// A duplicate of the handle is read, so that CloseFile closes the duplicate and standard input
// stays open for the rest of the process.
int OpenStandardInput(ByteFile& file) {
  file = ByteFile();
  HANDLE process = GetCurrentProcess();
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (!DuplicateHandle(process, GetStdHandle(STD_INPUT_HANDLE), process, &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return MapHostError(GetLastError());
  }
  file.Handle = HandleNumber(copy);
  return 0;
}
