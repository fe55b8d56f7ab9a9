#include "platform/platform.h"
#include "platform/win32/host_names.h"
#include "platform/win32/syscalls.h"

namespace {

// FileIdInfo of Windows 8 and later, which the headers for Windows 7 leave out.
constexpr auto FileIdClass = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);

struct FileIdInformation {
  ULONGLONG VolumeSerialNumber;
  BYTE FileId[16];
};

}  // namespace

// The volume's serial number and the file's ID on it name one file for as long as it is open;
// hard links share both. ReFS gives 128-bit IDs, which the 64-bit index of the older call cuts
// short; a host or file system without the newer call (Windows 7, wine, FAT) gives the index,
// the same for every file of that volume.
int IdentityOfHandle(HANDLE handle, FileIdentity& identity) {
  FileIdInformation id = {};
  if (GetFileInformationByHandleEx(handle, FileIdClass, &id, sizeof id)) {
    identity.Volume = id.VolumeSerialNumber;
    identity.Index = 0;
    identity.IndexHigh = 0;
    for (int i = 7; i >= 0; --i) identity.Index = identity.Index << 8 | id.FileId[i];
    for (int i = 15; i >= 8; --i) identity.IndexHigh = identity.IndexHigh << 8 | id.FileId[i];
    return 0;
  }
  DWORD error = GetLastError();
  if (!UnknownToHost(error)) return MapHostError(error);
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(handle, &info)) return MapHostError(GetLastError());
  identity.Volume = info.dwVolumeSerialNumber;
  identity.Index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  identity.IndexHigh = 0;
  return 0;
}

int FileIdentityOf(ByteFile& file, FileIdentity& identity) {
  return IdentityOfHandle(HandleOf(file.Handle), identity);
}
