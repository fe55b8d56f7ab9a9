#include "platform/win32/host_names.h"

#include "platform/host_io.h"
#include "platform/platform.h"
#include "platform/win32/syscalls.h"

std::wstring WideOf(std::string_view utf8) {
  std::wstring wide;
  if (utf8.empty()) return wide;
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  wide.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Utf8Of(std::wstring_view wide) {
  std::string utf8;
  if (wide.empty()) return utf8;
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  utf8.resize(static_cast<std::size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                      nullptr, nullptr);
  return utf8;
}

bool OnDrive(std::string_view expanded) {
  if (expanded.size() < 3 || expanded[1] != ':' || expanded[2] != '\\') return false;
  char letter = UpperAscii(expanded[0]);
  return letter >= 'A' && letter <= 'Z';
}

// ExpandPath has already taken "." and ".." away and made every separator a backslash, which is
// all that the \\?\ form leaves undone.
std::wstring LongHostPath(std::string_view expanded) {
  return L"\\\\?\\" + WideOf(expanded);
}

// A path cut short by the walk may name a link, a junction or a mount point.
bool IsRegularFile(HANDLE handle) {
  if (GetFileType(handle) != FILE_TYPE_DISK) return false;
  FILE_ATTRIBUTE_TAG_INFO info = {};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
    return false;
  }
  if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
         !IsReparseTagNameSurrogate(info.ReparseTag);
}

namespace {

// One CreateFileW; when the process has no handles left, each round of the relief that frees some
// gives it one retry.
HANDLE CreateHostFile(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags) {
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE handle = Sys.CreateFile(path.c_str(), access, share, disposition, flags);
  for (int round = 0; round < HandleReliefRounds && handle == INVALID_HANDLE_VALUE &&
                      GetLastError() == ERROR_TOO_MANY_OPEN_FILES;
       ++round) {
    if (RelieveHandles(round))
      handle = Sys.CreateFile(path.c_str(), access, share, disposition, flags);
  }
  return handle;
}

// CREATE_ALWAYS over a hidden or system file is refused unless the call names those very
// attributes, which the file then keeps: so it is replaced as on Linux, where only the right to
// write it counts (a read-only file is still refused, 5).
DWORD CreationAttributes(const std::wstring& hostPath) {
  DWORD now = GetFileAttributesW(hostPath.c_str());
  if (now == INVALID_FILE_ATTRIBUTES) return FILE_ATTRIBUTE_NORMAL;
  DWORD kept = now & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  return kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace

int OpenHostName(std::string_view dosName, DWORD access, DWORD disposition, HANDLE& handle) {
  handle = INVALID_HANDLE_VALUE;
  bool reading = disposition == OPEN_EXISTING;
  // Read as the file's own bytes: a link's target is never reached through its name.
  DWORD flags = reading ? FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN : 0;
  ShortString expanded = ExpandPath(dosName);
  if (!OnDrive(expanded)) return ErrPathNotFound;
  std::string spelled;
  std::string_view path = FindLastDelivered(expanded, spelled) ? spelled : expanded.View();
  std::wstring hostPath = LongHostPath(path);
  DWORD attributes = reading ? FILE_ATTRIBUTE_NORMAL : CreationAttributes(hostPath);
  handle = CreateHostFile(hostPath, access, disposition, attributes | flags);
  if (handle == INVALID_HANDLE_VALUE) return MapHostError(GetLastError());
  if (reading && !IsRegularFile(handle)) {
    Sys.CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    return ErrAccessDenied;
  }
  return 0;
}

// Windows resolves names itself, case-insensitively, so the expanded name is the host's path.
int HostPathOf(std::string_view dosName, std::string& hostPath) {
  ShortString expanded = ExpandPath(dosName);
  if (!OnDrive(expanded)) return ErrPathNotFound;
  if (GetFileAttributesW(LongHostPath(expanded).c_str()) == INVALID_FILE_ATTRIBUTES) {
    return MapHostError(GetLastError());
  }
  hostPath.assign(expanded.View());
  return 0;
}
