#include <windows.h>

#include <cstdint>
#include <new>

#include "platform/host_io.h"
#include "platform/platform.h"
#include "platform/win32/host_names.h"

// The linker's mark at the start of the executable's image: its load address.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

// The console's output and input code pages before the run; names and texts are UTF-8 bytes in
// between, both those written and those typed after "@".
UINT SavedConsoleCodePage = 0;
UINT SavedInputCodePage = 0;

// Makes the console give or take UTF-8 where it lets the code page be set; gives the page it
// had, or 0 when it was UTF-8 already or keeps its own.
UINT SwitchToUtf8(UINT(WINAPI* get)(), BOOL(WINAPI* set)(UINT)) {
  UINT current = get();
  return current != 0 && current != CP_UTF8 && set(CP_UTF8) ? current : 0;
}

// The load address, where the image's headers begin.
const char* ImageStart() {
  return reinterpret_cast<const char*>(&__ImageBase);
}

// The executable's code, from its optional header.
const IMAGE_OPTIONAL_HEADER& ImageHeader() {
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(ImageStart() + __ImageBase.e_lfanew);
  return nt->OptionalHeader;
}

// Ctrl-C and Ctrl-Break come on a thread of the host's: it takes standard output's guard, so no
// write of the run's is half done, hands over what the buffer holds and ends the run silently.
BOOL WINAPI OnInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  HoldStream(StdOut);
  FlushOutput(StdOut);
  HostExit(0);
}

}  // namespace

int CaptureFrames(void** frames, int max) {
  return RtlCaptureStackBackTrace(0, static_cast<DWORD>(max), frames, nullptr);
}

// The whole executable is linked statically, so the C++ library's code lies inside it too.
bool InProgram(const void* address) {
  const char* code = ImageStart() + ImageHeader().BaseOfCode;
  auto* p = static_cast<const char*>(address);
  return p >= code && p < code + ImageHeader().SizeOfCode;
}

// Offsets from the image base are the same in every run, wherever the loader put the image.
std::uintptr_t ProgramOffset(const void* address) {
  return static_cast<std::uintptr_t>(static_cast<const char*>(address) - ImageStart());
}

// TerminateProcess, unlike ExitProcess, runs no library or DLL code on the way out, which another
// thread stopped in the middle of an allocation could leave locked.
void HostExit(int status) {
  if (SavedConsoleCodePage != 0) SetConsoleOutputCP(SavedConsoleCodePage);
  if (SavedInputCodePage != 0) SetConsoleCP(SavedInputCodePage);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));
}

// A drive that is not ready or a write-protected disk fails the call; nothing asks the user.
void StartStreamsInUtf8() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  StartStandardStreams();
  if (StdOut.ToDevice) SavedConsoleCodePage = SwitchToUtf8(GetConsoleOutputCP, SetConsoleOutputCP);
  if (GetFileType(GetStdHandle(STD_INPUT_HANDLE)) == FILE_TYPE_CHAR) {
    SavedInputCodePage = SwitchToUtf8(GetConsoleCP, SetConsoleCP);
  }
}

// Prepares standard output, the stops and the Ctrl-C handling before anything can fail.
void StartStops() {
  StartStreamsInUtf8();
  std::set_new_handler(NewFailed);
  SetConsoleCtrlHandler(OnInterrupt, TRUE);
  // The first capture may load what the unwinder needs; a stop must not allocate.
  void* frame[1];
  CaptureFrames(frame, 1);
}
