// Block cloning: the kept file's clusters given to a copy, on the file systems that count
// references to their blocks (ReFS, and so Dev Drive). The host compares nothing here; the
// companion compared the bytes with both files held open so that no one else could write them,
// and they are still held.

#include "platform/platform.h"
#include "platform/win32/syscalls.h"

namespace {

// FSCTL_DUPLICATE_EXTENTS_TO_FILE and its request, which the headers leave out.
constexpr DWORD DuplicateExtentsToFile = 0x00098344;
constexpr DWORD SupportsBlockRefcounting = 0x08000000;

struct DuplicateExtentsData {
  HANDLE FileHandle;
  LARGE_INTEGER SourceFileOffset;
  LARGE_INTEGER TargetFileOffset;
  LARGE_INTEGER ByteCount;
};

// Whether the file system of an open file clones blocks.
bool ClonesBlocks(HANDLE handle) {
  DWORD flags = 0;
  return GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
         (flags & SupportsBlockRefcounting) != 0;
}

// The cluster size of an open file's volume, which every cloned range is made of, as the file
// system that clones tells it.
int ClusterSize(HANDLE handle, std::int64_t& size) {
  constexpr DWORD GetIntegrityInformation = 0x0009027C;
  struct IntegrityInformation {
    WORD ChecksumAlgorithm;
    WORD Reserved;
    DWORD Flags;
    DWORD ChecksumChunkSizeInBytes;
    DWORD ClusterSizeInBytes;
  } info = {};
  DWORD returned = 0;
  if (!DeviceIoControl(handle, GetIntegrityInformation, nullptr, 0, &info, sizeof info, &returned,
                       nullptr)) {
    return MapHostError(GetLastError());
  }
  size = info.ClusterSizeInBytes;
  return size > 0 ? 0 : ErrNotSupported;
}

}  // namespace

// The host tells no shared clusters in a way that is cheap to ask.
int ExtentsSharedWith(ByteFile&, ByteFile&, std::int64_t, SharedExtents& extents) {
  extents = SharedExtents();
  return ErrNotSupported;
}

// A range is cloned in whole clusters; the last one of the file reaches past its end, which the
// host allows there alone.
int ShareExtents(ByteFile& source, ByteFile& dest, std::int64_t offset, std::int64_t length,
                 std::int64_t& shared, bool& differs) {
  shared = 0;
  differs = false;
  HANDLE to = HandleOf(dest.Handle);
  if (!ClonesBlocks(to)) return ErrNotSupported;
  std::int64_t size = 0;
  int code = FileSizeOf(dest, size);
  if (code != 0) return code;
  std::int64_t cluster = 0;
  code = ClusterSize(to, cluster);
  if (code != 0) return code;
  std::int64_t asked = 0;
  if (offset + length >= size) {
    asked = (length + cluster - 1) / cluster * cluster;
  } else {
    asked = length / cluster * cluster;
  }
  if (asked == 0) return ErrNotSupported;
  DuplicateExtentsData request = {};
  request.FileHandle = HandleOf(source.Handle);
  request.SourceFileOffset.QuadPart = offset;
  request.TargetFileOffset.QuadPart = offset;
  request.ByteCount.QuadPart = asked;
  DWORD returned = 0;
  if (!DeviceIoControl(to, DuplicateExtentsToFile, &request, sizeof request, nullptr, 0, &returned,
                       nullptr)) {
    DWORD error = GetLastError();
    if (error == ERROR_NOT_SAME_DEVICE) return ErrNotSameDevice;
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) return ErrNotSupported;
    return MapHostError(error);
  }
  shared = offset + asked > size ? size - offset : asked;
  return 0;
}
