#include "platform/host_io.h"
#include "platform/platform.h"
#include "platform/win32/host_names.h"
#include "platform/win32/syscalls.h"

// Starts reading a text file, or standard input for an empty name. A directory cannot be opened
// as a file on Windows: that is the access denied it gives on Linux too.
int OpenTextInput(TextInput& text, std::string_view name) {
  if (name.empty()) {
    StartTextInput(text, HandleNumber(GetStdHandle(STD_INPUT_HANDLE)), false);
    return 0;
  }
  HANDLE handle = INVALID_HANDLE_VALUE;
  int code = OpenHostName(name, GENERIC_READ, OPEN_EXISTING, handle);
  if (code != 0) return code;
  StartTextInput(text, HandleNumber(handle), true);
  return 0;
}

// Ends the reading; standard input stays open.
int CloseFile(TextInput& text) {
  FreeBlock(text.Whole);
  int code = 0;
  if (text.OwnsHandle && !Sys.CloseHandle(HandleOf(text.Handle))) {
    code = MapHostError(GetLastError());
  }
  StartTextInput(text, -1, false);
  return code;
}
