#include "platform/platform.h"
#include "platform/win32/host_names.h"
#include "platform/win32/syscalls.h"

namespace {

// Sets up the stream on an open handle with nothing read yet.
void StartInput(TextInput& text, int handle, bool ownsHandle) {
  text.Handle = handle;
  text.OwnsHandle = ownsHandle;
  text.AtEof = false;
  text.Pos = 0;
  text.End = 0;
}

}  // namespace

// Starts reading a text file, or standard input for an empty name. A directory cannot be opened
// as a file on Windows: that is the access denied it gives on Linux too.
int OpenTextInput(TextInput& text, std::string_view name) {
  if (name.empty()) {
    StartInput(text, HandleNumber(GetStdHandle(STD_INPUT_HANDLE)), false);
    return 0;
  }
  HANDLE handle = INVALID_HANDLE_VALUE;
  int code = OpenHostName(name, GENERIC_READ, OPEN_EXISTING, handle);
  if (code != 0) return code;
  StartInput(text, HandleNumber(handle), true);
  return 0;
}

// Ends the reading; standard input stays open.
int CloseFile(TextInput& text) {
  int code = 0;
  if (text.OwnsHandle && !Sys.CloseHandle(HandleOf(text.Handle))) {
    code = MapHostError(GetLastError());
  }
  StartInput(text, -1, false);
  return code;
}
