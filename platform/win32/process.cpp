#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <bitset>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/view.h"
#include "platform/win32/host_names.h"
#include "platform/win32/syscalls.h"

namespace {

// The arguments, split once from the command line as the process received it.
std::vector<std::string> Arguments;

// Whether a character separates arguments: every control character and the blank.
bool Separates(char c) {
  return c >= 1 && c <= 32;
}

// Splits a command line at separators outside quotes; a stretch in double or single quotes
// stays in one argument, less its quotes, and nothing else is treated specially, so a path such
// as "C:\my pics\" keeps its last backslash.
std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && Separates(line[i])) ++i;
    if (i >= line.size()) return args;
    std::string arg;
    while (i < line.size() && !Separates(line[i])) {
      char c = line[i++];
      if (c != '"' && c != '\'') {
        arg += c;
        continue;
      }
      std::size_t close = line.find(c, i);
      if (close == std::string_view::npos) close = line.size();
      arg.append(line.substr(i, close - i));
      i = close < line.size() ? close + 1 : close;
    }
    args.push_back(std::move(arg));
  }
}

// A host path in the view: the \\?\ prefix of a long path is the host's business only.
std::string ViewOfHostPath(std::wstring_view path) {
  if (path.substr(0, 4) == L"\\\\?\\") path.remove_prefix(4);
  return Utf8Of(path);
}

// The full path the host gives for a name, as the view's UTF-8 bytes; empty when it fails.
std::string FullPathOf(const wchar_t* name) {
  DWORD n = GetFullPathNameW(name, 0, nullptr, nullptr);
  if (n == 0) return std::string();
  std::wstring path(n, L'\0');
  n = GetFullPathNameW(name, n, path.data(), nullptr);
  path.resize(n);
  return ViewOfHostPath(path);
}

// The current directory Windows keeps for another drive, or empty (its root) when it has none.
std::string DriveDirectory(char drive) {
  wchar_t name[3] = {static_cast<wchar_t>(drive), L':', L'\0'};
  std::string path = FullPathOf(name);
  return path.size() >= 3 && UpperAscii(path[0]) == drive && path[1] == ':' ? path : std::string();
}

// The current drive and directory, read once. StartPlatform refuses a run whose current
// directory is on no drive (a share), so that nothing is ever resolved against another place.
const std::string& CurrentDirectory() {
  static const std::string current = FullPathOf(L".");
  return current;
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// A name that begins with two separators names a share (\\server\share\...) or a device
// (\\.\, \\?\), no place of the view, whose places are its drives.
bool IsUncName(std::string_view p) {
  return p.size() >= 2 && IsSeparator(p[0]) && IsSeparator(p[1]);
}

// One environment entry's name: everything before the first "=" after its first character
// (Windows keeps the drives' current directories in entries such as "=D:=D:\pics").
std::string_view EntryName(std::string_view entry, std::string_view& value) {
  std::size_t equals = entry.find('=', 1);
  if (equals == std::string_view::npos) return std::string_view();
  value = entry.substr(equals + 1);
  return entry.substr(0, equals);
}

}  // namespace

// A current directory on no drive (a share, as PowerShell's Set-Location \\nas\photos leaves it)
// cannot be named in the view: relative masks, list files and the report's file would have no
// place to resolve against, so the run stops at once, before anything is read or searched.
void StartPlatform(int, char**) {
  StartStops();
  Arguments = SplitCommandLine(Utf8Of(GetCommandLineW()));
  if (!OnDrive(CurrentDirectory())) IoErrorStop(ErrPathNotFound);
}

int ArgumentCount() {
  return Arguments.empty() ? 0 : static_cast<int>(Arguments.size()) - 1;
}

ShortString Argument(int i) {
  if (i < 0 || i >= static_cast<int>(Arguments.size())) return ShortString();
  return ShortString(Arguments[static_cast<std::size_t>(i)]);
}

ShortString ProgramPath() {
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return ShortString();
  path.resize(n);
  return ShortString(ViewOfHostPath(path));
}

ShortString GetEnvValue(std::string_view name) {
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return ShortString();
  ShortString found;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    std::string text = Utf8Of(entry);
    std::string_view value;
    if (EqualIgnoringCase(EntryName(text, value), name)) {
      found.Assign(value);
      break;
    }
  }
  FreeEnvironmentStringsW(block);
  return found;
}

// A UNC name stays as it is typed, its separators made backslashes: every file service gives 3
// for it, and a walk that meets it as a mask stops there.
ShortString ExpandPath(std::string_view p, bool longNames) {
  if (!IsUncName(p)) return ExpandPathAmong(p, CurrentDirectory(), DriveDirectory, longNames);
  std::string kept(p);
  for (char& c : kept) {
    if (c == '/') c = '\\';
  }
  return ShortString(kept);
}

namespace {}  // namespace

// What a new thread is to run, and the host's thread once it runs.
struct WorkerThread {
  void (*Body)(void*);
  void* Arg;
  HANDLE Thread;
};

namespace {

DWORD WINAPI RunThread(void* start) {
  const WorkerThread& what = *static_cast<WorkerThread*>(start);
  what.Body(what.Arg);
  return 0;
}

}  // namespace

// Interrupts come to a thread of their own on Windows, never to a worker.
WorkerThread* StartWorkerThread(void (*body)(void*), void* arg) {
  void* block = TryAllocBlock(sizeof(WorkerThread));
  if (block == nullptr) return nullptr;
  auto* start = new (block) WorkerThread{body, arg, nullptr};
  start->Thread = Sys.CreateThread(RunThread, start);
  if (start->Thread != nullptr) return start;
  FreeBlock(start);
  return nullptr;
}

void JoinWorkerThread(WorkerThread* thread) {
  WaitForSingleObject(thread->Thread, INFINITE);
  CloseHandle(thread->Thread);
  FreeBlock(thread);
}

// Windows limits the handles of a process by its memory, far beyond what a run holds.
int OpenHandlesLimit() {
  return 1 << 24;
}

int UsableCpuCount() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
  int count = static_cast<int>(std::bitset<sizeof process * 8>(process).count());
  return count > 0 ? count : 1;
}

namespace {

// The arguments of a program of the host's kind, split as Windows splits them for main, in the
// view's UTF-8; they live until the process ends, as main's own do.
std::vector<std::string> ToolArguments;
std::vector<char*> ToolArgv;

}  // namespace

void StartHostTool(int& argc, char**& argv) {
  StartStreamsInUtf8();
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return;
  for (int i = 0; i < count; ++i) ToolArguments.push_back(Utf8Of(wide[i]));
  LocalFree(wide);
  for (std::string& arg : ToolArguments) ToolArgv.push_back(arg.data());
  ToolArgv.push_back(nullptr);
  argc = count;
  argv = ToolArgv.data();
}
