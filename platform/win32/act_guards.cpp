// What the acts ask of a copy before its name changes: whether another program holds it open,
// whether the kept file's data is on the disk, and which access lists it carries.
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/host_names.h"
#include "platform/win32/syscalls.h"

// The placed file's open shares no writing: it failed with ErrInUse when another program held
// the file open for writing, and no one can open it so while it is held. That is the lease.
int HoldWriteLease(ByteFile&) {
  return 0;
}

void DropWriteLease(ByteFile&) {}

// No one else can open the copy for writing while it is held, so no open waits on it.
bool LeaseBroken(ByteFile&) {
  return false;
}

// A rename does not wait for the data of the file renamed here, and no one can write the copy
// while its act holds it; the kept file is open for reading, which FlushFileBuffers refuses.
int SyncFileData(ByteFile&) {
  return ErrNotSupported;
}

// What a hard link hands from the kept file to the copy's name beyond its attributes: its owner,
// group and access list, as one SDDL text. A file system that keeps none (FAT) has none.
int AttributesOf(ByteFile& file, std::string& attributes) {
  attributes.clear();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_INFORMATION what =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD error = GetSecurityInfo(HandleOf(file.Handle), SE_FILE_OBJECT, what, nullptr, nullptr,
                                nullptr, nullptr, &descriptor);
  if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) return 0;
  if (error != ERROR_SUCCESS) return MapHostError(error);
  wchar_t* text = nullptr;
  bool converted = ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                        what, &text, nullptr) != 0;
  error = GetLastError();
  LocalFree(descriptor);
  if (!converted) return MapHostError(error);
  attributes = Utf8Of(text);
  LocalFree(text);
  return 0;
}
