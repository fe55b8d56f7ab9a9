#include "companion/messages.h"

#include "companion/progress.h"
#include "platform/platform.h"

namespace {

// Adds the parts to standard error's buffer; gives the first failure.
int WriteParts(std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    int code = WriteText(StdErr, part);
    if (code != 0) return code;
  }
  return 0;
}

// Ends a message's line and hands it to the host. A message that cannot be written has nowhere
// else to go, so the run goes on without it.
void EndMessage(int code) {
  if (code == 0) code = WriteChar(StdErr, '\n');
  int flushed = FlushOutput(StdErr);
  (void)code;
  (void)flushed;
}

}  // namespace

void Complain(std::initializer_list<std::string_view> parts) {
  ProgressHide();
  int code = WriteParts({ProgramName, ": "});
  if (code == 0) code = WriteParts(parts);
  EndMessage(code);
}

void ComplainAboutUsage(std::initializer_list<std::string_view> parts) {
  Complain(parts);
  PointAtHelp();
}

void Tell(std::initializer_list<std::string_view> parts) {
  ProgressHide();
  EndMessage(WriteParts(parts));
}

void PointAtHelp() {
  Tell({"Try '", ProgramName, " --help' for more information."});
}

std::string_view ErrorWords(int code) {
  switch (code) {
    case ErrFileNotFound: return "no such file";
    case ErrPathNotFound: return "no such path";
    case ErrTooManyOpenFiles: return "too many open files";
    case ErrAccessDenied: return "access denied";
    case ErrReadPastEnd: return "file shorter than it said";
    case ErrDiskFull: return "disk full";
    case ErrWriteProtected: return "disk write-protected";
    case ErrDriveNotReady: return "input/output error";
    case ErrOutOfMemory: return "not enough memory";
    case ErrNotSameDevice: return "another file system or mount";
    case ErrNotSupported: return "not supported by the file system";
    case ErrTooManyLinks: return "too many links";
    case ErrOutputClosed: return "closed, or open for reading only";
    case ErrBrokenPipe: return "broken pipe: the program reading it has gone";
    case ErrInUse: return "in use by another program";
    default: return "unexpected error";
  }
}
