#include "platform/platform.h"
#include "platform/win32/host_names.h"
#include "platform/win32/syscalls.h"

// CreateFileW on the name as given, as the host's own tools open theirs: relative to the current
// directory, through links and junctions, a pipe or a console as well as a file on a disk. A
// directory cannot be opened without backup semantics, which are not asked for, and gives 5.
int OpenReadOutsideView(ByteFile& file, std::string_view hostPath) {
  file = ByteFile();
  // A NUL would end the host's name early, at a name that was not given.
  if (hostPath.find('\0') != std::string_view::npos) return ErrFileNotFound;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE handle = Sys.CreateFile(WideOf(hostPath).c_str(), GENERIC_READ, share, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
  if (handle == INVALID_HANDLE_VALUE) return MapHostError(GetLastError());
  file.Handle = HandleNumber(handle);
  if (GetFileType(handle) != FILE_TYPE_DISK) return 0;
  int code = FileSizeOf(file, file.SizeAtOpen);
  if (code != 0) {
    Sys.CloseHandle(handle);
    file = ByteFile();
  }
  return code;
}
