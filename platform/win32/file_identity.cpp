#include "platform/platform.h"
#include "platform/win32/syscalls.h"

// The volume's serial number and the file's index on it name one file for as long as it is open;
// hard links share both.
int FileIdentityOf(ByteFile& file, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(HandleOf(file.Handle), &info)) {
    return MapHostError(GetLastError());
  }
  identity.Volume = info.dwVolumeSerialNumber;
  identity.Index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return 0;
}
