// The acts on copies are twinlyst-paths', which is built for Linux alone: here they answer that
// the host does not support them, and only what any program may use is real.
#include "platform/platform.h"
#include "platform/win32/syscalls.h"

int OpenPlaced(PlacedFile& file, std::string_view) {
  file = PlacedFile();
  return ErrNotSupported;
}

int ClosePlaced(PlacedFile& file) {
  int code = file.File.Handle != -1 ? CloseFile(file.File) : 0;
  file = PlacedFile();
  return code;
}

int FactsOfOpen(ByteFile&, FileFacts&) {
  return ErrNotSupported;
}

int FactsOfName(const PlacedFile&, std::string_view, FileFacts&) {
  return ErrNotSupported;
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

int LinkBeside(PlacedFile&, const PlacedFile&, std::string& name) {
  name.clear();
  return ErrNotSupported;
}

int RenameOver(const PlacedFile&, std::string_view) {
  return ErrNotSupported;
}

int ExchangeNames(const PlacedFile&, std::string_view) {
  return ErrNotSupported;
}

int MoveAside(const PlacedFile&, std::string& temporary) {
  temporary.clear();
  return ErrNotSupported;
}

int MoveBack(const PlacedFile&, std::string_view) {
  return ErrNotSupported;
}

int RemoveName(const PlacedFile&, std::string_view) {
  return ErrNotSupported;
}

int LeftTemporaryNames(const PlacedFile&, std::vector<std::string>& names) {
  names.clear();
  return ErrNotSupported;
}

int ProbeSameDirectory(const PlacedFile&, const PlacedFile&, bool& same) {
  same = false;
  return ErrNotSupported;
}

int HoldWriteLease(ByteFile&) {
  return ErrNotSupported;
}

void DropWriteLease(ByteFile&) {}

bool LeaseBroken(ByteFile&) {
  return false;
}

int SyncFileData(ByteFile&) {
  return ErrNotSupported;
}

int AttributesOf(ByteFile&, std::string& attributes) {
  attributes.clear();
  return ErrNotSupported;
}

int ExtentsSharedWith(ByteFile&, ByteFile&, std::int64_t, SharedExtents& extents) {
  extents = SharedExtents();
  return ErrNotSupported;
}

int ShareExtents(ByteFile&, ByteFile&, std::int64_t, std::int64_t, std::int64_t& shared,
                 bool& differs) {
  shared = 0;
  differs = false;
  return ErrNotSupported;
}

int CanonicalHostDirectory(std::string_view, std::string&) {
  return ErrNotSupported;
}

int SizeInView(std::string_view, std::int64_t&) {
  return ErrNotSupported;
}

bool StdErrIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int ProbeStandardOutput() {
  return 0;
}

void PrepareActSignals() {}
void HoldActSignals() {}
void ReleaseActSignals() {}

bool StopSignalled() {
  return false;
}

void EndByStopSignal() {
  ExitProcess(2);
}

std::int64_t MonotonicMilliseconds() {
  return static_cast<std::int64_t>(GetTickCount64());
}
