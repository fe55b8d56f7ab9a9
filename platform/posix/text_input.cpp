#include <unistd.h>

#include <cerrno>

#include "platform/host_io.h"
#include "platform/platform.h"
#include "platform/posix/host_names.h"
#include "platform/posix/syscalls.h"

// Starts reading a text file, or standard input for an empty name.
int OpenTextInput(TextInput& text, std::string_view name) {
  if (name.empty()) {
    StartTextInput(text, STDIN_FILENO, false);
    return 0;
  }
  int fd = -1;
  int code = OpenNamedInput(name, fd);
  if (code != 0) return code;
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

int HostReadText(TextInput& text, std::size_t& got) {
  return HostRead(text.Handle, text.Buffer, TextInput::BufferSize, got);
}

// Linux reads every text as bytes: a UTF-16 text names nothing, as it always did.
bool TakeUtf16Text(TextInput&, bool, const unsigned char*, int) {
  return false;
}

// Linux takes a text's bytes as they are, whatever they hold.
int TakeUnmarkedText(TextInput&) {
  return 0;
}
