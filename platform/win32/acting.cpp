// The companion's acts on copies: files held with their directory, their facts, and the calls
// that change names. Every name goes through the \\?\ form, so CON, aux.txt or a name ending in
// a dot or a blank is reached exactly as it is spelled.
//
// Windows has no call that opens a name relative to a directory handle. What anchors a name
// instead is the directory's handle itself, held without sharing deletion: while it is open
// neither it nor a folder above it can be renamed or removed, so the path that found it names
// it until the file is closed.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/temporary_names.h"
#include "platform/win32/host_names.h"
#include "platform/win32/syscalls.h"

namespace {

// How many fresh temporary names are tried before a link or a move is given up.
constexpr int TemporaryNameTries = 100;

// The classes and flags of Windows 10 that the headers for Windows 7 leave out.
constexpr auto FileRenameInfoExClass = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr auto FileDispositionInfoExClass = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD RenameReplaceIfExists = 0x1;
constexpr DWORD RenamePosixSemantics = 0x2;
constexpr DWORD DispositionDelete = 0x1;
constexpr DWORD DispositionPosixSemantics = 0x2;

// The host's errors of the acts that name a reason of their own, beside the view's table.
int MapActingError(DWORD hostError) {
  switch (hostError) {
    case ERROR_NOT_SAME_DEVICE: return ErrNotSameDevice;
    case ERROR_TOO_MANY_LINKS: return ErrTooManyLinks;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return ErrInUse;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED: return ErrNotSupported;
    default: return MapHostError(hostError);
  }
}

// Nanoseconds since 1970 of a FILETIME count of 100 ns since 1601.
std::int64_t Nanoseconds(LARGE_INTEGER t) {
  constexpr std::int64_t From1601 = 116444736000000000;
  return (static_cast<std::int64_t>(t.QuadPart) - From1601) * 100;
}

// The attributes that a hard link hands from one name to another, as the mode of the facts.
constexpr DWORD ModeAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                 FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;

int FactsOfHandle(HANDLE handle, FileFacts& facts) {
  FILE_BASIC_INFO basic = {};
  FILE_STANDARD_INFO standard = {};
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
    return MapHostError(GetLastError());
  }
  int code = IdentityOfHandle(handle, facts.Identity);
  if (code != 0) return code;
  // The owner and the access lists are compared whole, as the file's attributes (AttributesOf).
  facts.Owner = 0;
  facts.Group = 0;
  facts.Mode = basic.FileAttributes & ModeAttributes;
  facts.Links = standard.NumberOfLinks;
  facts.Size = static_cast<std::int64_t>(standard.EndOfFile.QuadPart);
  facts.Modified = Nanoseconds(basic.LastWriteTime);
  facts.Changed = Nanoseconds(basic.ChangeTime);
  return 0;
}

// The directory of a placed file, with its backslash, in the form every name is reached by.
std::wstring DirectoryPath(const PlacedFile& file) {
  return LongHostPath(HostDirectoryOf(file.HostPath));
}

std::wstring EntryPath(const PlacedFile& file, std::string_view name) {
  return DirectoryPath(file) + WideOf(name);
}

// Opens an entry of a placed file's directory as it is, never through a link: for its facts
// alone (no access to its bytes, which no share mode refuses) or to rename or remove it.
HANDLE OpenEntry(const PlacedFile& file, std::string_view name, DWORD access) {
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  return Sys.CreateFile(EntryPath(file, name).c_str(), access, share, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
}

// The rights and sharing a placed file is opened with: no one else may write it while it is
// held, so that the bytes compared are the bytes acted on; deletion is shared, since the acts
// themselves rename and remove other names of the kept file while it is open.
DWORD AccessFor(PlaceFor use) {
  switch (use) {
    case PlaceFor::Keeping: return GENERIC_READ;
    case PlaceFor::Changing: return GENERIC_READ | DELETE;
    case PlaceFor::Sharing: return GENERIC_READ | FILE_WRITE_DATA | DELETE;
  }
  return GENERIC_READ;
}

constexpr DWORD PlacedSharing = FILE_SHARE_READ | FILE_SHARE_DELETE;

// The name of an entry as the host spells it (the report's paths are lower-case), or the name
// given when it cannot be listed.
std::string SpelledName(const std::wstring& path, std::string_view given) {
  WIN32_FIND_DATAW found;
  HANDLE search =
      FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return std::string(given);
  FindClose(search);
  std::string name = Utf8Of(found.cFileName);
  return EqualIgnoringCase(name, given) ? name : std::string(given);
}

// Opens the directory a placed file lies in, so that neither it nor a folder above it can be
// renamed or removed while it is held.
int OpenDirectory(std::string_view directory, HANDLE& handle) {
  handle =
      Sys.CreateFile(LongHostPath(directory).c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  return handle == INVALID_HANDLE_VALUE ? MapActingError(GetLastError()) : 0;
}

}  // namespace

// Every drive letter is the host's own.
bool DriveMapsToHost(char drive) {
  char letter = UpperAscii(drive);
  return letter >= 'A' && letter <= 'Z';
}

// Windows compares names ignoring case; folded here for ASCII letters only.
bool HostPathBelow(std::string_view path, std::string_view dir) {
  if (dir.empty() || path.size() <= dir.size() ||
      !EqualIgnoringCase(path.substr(0, dir.size()), dir)) {
    return false;
  }
  return dir.back() == '\\' || path[dir.size()] == '\\';
}

std::string_view HostDirectoryOf(std::string_view hostPath) {
  return hostPath.substr(0, hostPath.rfind('\\') + 1);
}

// A read-only copy is opened as any other: Windows refuses to delete it or to rename another
// file over it, and the act that meets the refusal leaves it as it was.
int OpenPlaced(PlacedFile& file, std::string_view dosName, PlaceFor use) {
  file = PlacedFile();
  ShortString expanded = ExpandPath(dosName);
  if (!OnDrive(expanded)) return ErrPathNotFound;
  std::string_view path = expanded.View();
  std::string_view directory = HostDirectoryOf(path);
  std::string_view name = path.substr(directory.size());
  if (name.empty()) return ErrFileNotFound;
  HANDLE dir = INVALID_HANDLE_VALUE;
  int code = OpenDirectory(directory, dir);
  if (code != 0) return code == ErrFileNotFound ? ErrPathNotFound : code;
  std::wstring host = LongHostPath(path);
  HANDLE handle = Sys.CreateFile(host.c_str(), AccessFor(use), PlacedSharing, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN);
  if (handle == INVALID_HANDLE_VALUE) {
    code = MapActingError(GetLastError());
  } else if (!IsRegularFile(handle)) {
    code = ErrAccessDenied;
  }
  if (code != 0) {
    if (handle != INVALID_HANDLE_VALUE) Sys.CloseHandle(handle);
    Sys.CloseHandle(dir);
    return code;
  }
  file.File.Handle = HandleNumber(handle);
  file.Directory = HandleNumber(dir);
  file.Name = SpelledName(host, name);
  file.HostPath = std::string(directory) + file.Name;
  code = FileSizeOf(file.File, file.File.SizeAtOpen);
  if (code != 0) ClosePlaced(file);
  return code;
}

int ClosePlaced(PlacedFile& file) {
  int code = file.File.Handle != -1 ? CloseFile(file.File) : 0;
  if (file.Directory != -1 && !Sys.CloseHandle(HandleOf(file.Directory)) && code == 0) {
    code = MapHostError(GetLastError());
  }
  file = PlacedFile();
  return code;
}

int FactsOfOpen(ByteFile& file, FileFacts& facts) {
  return FactsOfHandle(HandleOf(file.Handle), facts);
}

int FactsOfName(const PlacedFile& file, std::string_view name, FileFacts& facts) {
  HANDLE handle = OpenEntry(file, name, FILE_READ_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE) return MapHostError(GetLastError());
  int code = FactsOfHandle(handle, facts);
  Sys.CloseHandle(handle);
  return code;
}

int RewindFile(ByteFile& file) {
  LARGE_INTEGER start = {};
  if (!SetFilePointerEx(HandleOf(file.Handle), start, nullptr, FILE_BEGIN)) {
    return MapHostError(GetLastError());
  }
  file.Pos = 0;
  file.End = 0;
  file.AtEnd = false;
  return 0;
}

namespace {

// Tries fresh temporary names with make until one does not exist yet; make gives whether it
// succeeded, the host's error set otherwise. Gives 0 or the host's error of the last try.
template <typename Make>
DWORD WithFreshName(std::string& name, Make make) {
  for (int attempt = 0; attempt < TemporaryNameTries; ++attempt) {
    name = TemporaryName(GetCurrentProcessId(), attempt);
    if (make(name)) return 0;
    DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
      name.clear();
      return error;
    }
  }
  name.clear();
  return ERROR_ALREADY_EXISTS;
}

// Renames the file open on handle to an entry of the placed file's directory, over an entry
// that has the name only when replace is set. A replacement of an entry that is held open (the
// copy, by this very run) needs the POSIX semantics of Windows 10; without them the host
// refuses it, and the error says so.
bool RenameHandle(HANDLE handle, const PlacedFile& file, std::string_view to, bool replace) {
  // The NT form of the path: \??\ where the wide API takes \\?\.
  std::wstring target = L"\\??\\" + DirectoryPath(file).substr(4) + WideOf(to);
  struct RenameInfo {
    union {
      BOOLEAN ReplaceIfExists;
      DWORD Flags;
    };
    HANDLE RootDirectory;
    DWORD FileNameLength;
    WCHAR FileName[1];
  };
  std::size_t bytes = sizeof(RenameInfo) + target.size() * sizeof(wchar_t);
  std::string buffer(bytes, '\0');
  auto* info = reinterpret_cast<RenameInfo*>(buffer.data());
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  target.copy(info->FileName, target.size());
  if (replace) {
    info->Flags = RenameReplaceIfExists | RenamePosixSemantics;
    if (SetFileInformationByHandle(handle, FileRenameInfoExClass, info,
                                   static_cast<DWORD>(bytes))) {
      return true;
    }
    if (!UnknownToHost(GetLastError())) return false;
    info->Flags = 0;
  }
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(bytes)) != 0;
}

// Marks the file open on handle for deletion: the name it was opened by (or renamed to through
// it) goes, at once with the POSIX semantics of Windows 10, else when the last handle closes.
bool DeleteByHandle(HANDLE handle) {
  FILE_DISPOSITION_INFO_EX ex = {DispositionDelete | DispositionPosixSemantics};
  if (SetFileInformationByHandle(handle, FileDispositionInfoExClass, &ex, sizeof ex)) return true;
  if (!UnknownToHost(GetLastError())) return false;
  FILE_DISPOSITION_INFO legacy = {TRUE};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &legacy, sizeof legacy) != 0;
}

// The last component of the name a handle is open by now, as the host keeps it.
std::wstring CurrentName(HANDLE handle) {
  std::string buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t), '\0');
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
  if (!GetFileInformationByHandleEx(handle, FileNameInfo, info,
                                    static_cast<DWORD>(buffer.size()))) {
    return std::wstring();
  }
  std::wstring_view path(info->FileName, info->FileNameLength / sizeof(wchar_t));
  return std::wstring(path.substr(path.rfind(L'\\') + 1));
}

// Whether a name of the placed file's directory is the one its own handle is open by.
bool IsOwnName(const PlacedFile& file, std::string_view name) {
  if (file.File.Handle == -1) return false;
  return EqualIgnoringCase(Utf8Of(CurrentName(HandleOf(file.File.Handle))), name);
}

// Renames an entry of the placed file's directory, opened for that alone.
DWORD RenameEntry(const PlacedFile& file, std::string_view from, std::string_view to,
                  bool replace) {
  HANDLE handle = OpenEntry(file, from, DELETE | SYNCHRONIZE);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD error = RenameHandle(handle, file, to, replace) ? 0 : GetLastError();
  Sys.CloseHandle(handle);
  return error;
}

}  // namespace

// CreateHardLinkW takes the source by its name: the kept file's own, in a directory that cannot
// move while it is held; the new name is kept only when it is the open file.
int LinkBeside(PlacedFile& source, const PlacedFile& beside, std::string& name) {
  FileIdentity open;
  int code = IdentityOfHandle(HandleOf(source.File.Handle), open);
  if (code != 0) return code;
  std::wstring from = LongHostPath(source.HostPath);
  DWORD error = WithFreshName(name, [&](const std::string& fresh) {
    return CreateHardLinkW(EntryPath(beside, fresh).c_str(), from.c_str(), nullptr) != 0;
  });
  if (error != 0) {
    if (error == ERROR_ALREADY_EXISTS) return ErrAccessDenied;
    return MapActingError(error);
  }
  FileFacts linked;
  if (FactsOfName(beside, name, linked) == 0 && linked.Identity == open) return 0;
  RemoveName(beside, name);
  name.clear();
  return ErrFileNotFound;
}

// One step where Windows 10's POSIX semantics replace a name that this very run holds open. Where
// they are missing the host refuses to replace an open file; the copy's own handle then moves
// its name aside and the entry takes it, so that the name is missing for a moment but never
// names a third file, and the old copy, which no one could write meanwhile, goes by its handle.
// A copy that cannot go (read-only) gets its name back, and the entry its own.
int RenameOver(const PlacedFile& file, std::string_view from) {
  DWORD error = RenameEntry(file, from, file.Name, true);
  if (error == 0) return 0;
  if (error != ERROR_ACCESS_DENIED || file.File.Handle == -1) return MapActingError(error);
  HANDLE own = HandleOf(file.File.Handle);
  std::string aside;
  error = WithFreshName(
      aside, [&](const std::string& fresh) { return RenameHandle(own, file, fresh, false); });
  if (error != 0) return MapActingError(error);
  error = RenameEntry(file, from, file.Name, false);
  if (error == 0) {
    if (DeleteByHandle(own)) return 0;
    error = GetLastError();
    RenameEntry(file, file.Name, from, false);
  }
  RenameHandle(own, file, file.Name, false);
  return MapActingError(error);
}

// Windows has no call that swaps two names.
int ExchangeNames(const PlacedFile&, std::string_view) {
  return ErrNotSupported;
}

// Through the file's own handle, which is what the name is moved from; Windows never renames
// over an entry unless asked.
int MoveAside(const PlacedFile& file, std::string& temporary) {
  HANDLE own = HandleOf(file.File.Handle);
  DWORD error = WithFreshName(
      temporary, [&](const std::string& fresh) { return RenameHandle(own, file, fresh, false); });
  return error == 0 ? 0 : MapActingError(error);
}

int MoveBack(const PlacedFile& file, std::string_view temporary) {
  DWORD error = RenameEntry(file, temporary, file.Name, false);
  return error == 0 ? 0 : MapActingError(error);
}

// The name the placed file's own handle is open by goes through that handle, which was compared,
// not through a name looked up again; any other entry is opened for its removal alone.
int RemoveName(const PlacedFile& file, std::string_view name) {
  if (IsOwnName(file, name)) {
    return DeleteByHandle(HandleOf(file.File.Handle)) ? 0 : MapActingError(GetLastError());
  }
  HANDLE handle = OpenEntry(file, name, DELETE | SYNCHRONIZE);
  if (handle == INVALID_HANDLE_VALUE) return MapActingError(GetLastError());
  bool deleted = DeleteByHandle(handle);
  DWORD error = GetLastError();
  Sys.CloseHandle(handle);
  return deleted ? 0 : MapActingError(error);
}

namespace {

// Whether a process is still running: it can be asked and has not ended, or it exists but
// belongs to someone whom it may not be asked of.
bool Running(unsigned long id) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD status = 0;
  bool running = GetExitCodeProcess(process, &status) && status == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

}  // namespace

int LeftTemporaryNames(const PlacedFile& file, std::vector<std::string>& names) {
  names.clear();
  std::wstring pattern = DirectoryPath(file) + L".twinlyst-paths.*";
  WIN32_FIND_DATAW found;
  HANDLE search =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : MapHostError(error);
  }
  do {
    std::string name = Utf8Of(found.cFileName);
    unsigned long maker = MakerOfTemporaryName(name);
    if (maker != 0 && maker != GetCurrentProcessId() && !Running(maker)) names.push_back(name);
  } while (FindNextFileW(search, &found));
  DWORD error = GetLastError();
  FindClose(search);
  std::sort(names.begin(), names.end());
  return error == ERROR_NO_MORE_FILES ? 0 : MapHostError(error);
}

// An empty file of a fresh name, made only where no entry has it and deleted when it is closed,
// looked up in the other directory without following a link.
int ProbeSameDirectory(const PlacedFile& a, const PlacedFile& b, bool& same) {
  same = false;
  std::string name;
  HANDLE made = INVALID_HANDLE_VALUE;
  DWORD error = WithFreshName(name, [&](const std::string& fresh) {
    made = Sys.CreateFile(EntryPath(a, fresh).c_str(), GENERIC_WRITE | DELETE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE);
    return made != INVALID_HANDLE_VALUE;
  });
  if (error != 0) return MapActingError(error);
  FileFacts here;
  FileFacts seen;
  same = FactsOfHandle(made, here) == 0 && FactsOfName(b, name, seen) == 0 &&
         seen.Mode == here.Mode && seen.Size == 0;
  if (!Sys.CloseHandle(made)) return MapHostError(GetLastError());
  return 0;
}

// The full path as the host makes it of the name, without resolving junctions or links: the
// report's paths, which a directory here is compared with, do not resolve them either.
int CanonicalHostDirectory(std::string_view hostPath, std::string& canonical) {
  if (hostPath.empty() || hostPath.find('\0') != std::string_view::npos) return ErrPathNotFound;
  std::wstring name = WideOf(hostPath);
  DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (n == 0) return ErrPathNotFound;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(name.c_str(), n, full.data(), nullptr);
  full.resize(n);
  if (full.compare(0, 4, L"\\\\?\\") == 0) full.erase(0, 4);
  canonical = Utf8Of(full);
  if (!OnDrive(canonical)) return ErrPathNotFound;
  while (canonical.size() > 3 && canonical.back() == '\\') canonical.pop_back();
  DWORD attributes = GetFileAttributesW(LongHostPath(canonical).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ErrPathNotFound;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ErrPathNotFound;
}

int SizeInView(std::string_view dosName, std::int64_t& size) {
  ShortString expanded = ExpandPath(dosName);
  if (!OnDrive(expanded)) return ErrPathNotFound;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(LongHostPath(expanded).c_str(), GetFileExInfoStandard, &data)) {
    return MapHostError(GetLastError());
  }
  bool file = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  size = file ? static_cast<std::int64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow : 0;
  return 0;
}

bool StdErrIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::int64_t MonotonicMilliseconds() {
  return static_cast<std::int64_t>(GetTickCount64());
}
