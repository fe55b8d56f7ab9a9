// The two stops and the end of a run, the same on both hosts: the "Runtime error" report on
// standard output, then the exit status. The host half captures the stack and ends the process.
#include <cstdint>
#include <cstdio>

#include "platform/host_io.h"
#include "platform/platform.h"

// One step's place: the site it was asked from and the program's own frames that called it.
struct StopPlace {
  int Count;
  void* Frames[1];  // Count of them, allocated with the place
};

namespace {

constexpr int MaxFrames = 300;        // room for the longest report and the stops' own frames
constexpr int DeviceCallerLines = 9;  // on a console the report stays on one screen
constexpr int FileCallerLines = 257;

void (*StopHook)() = nullptr;
const StopPlace* PlaceInForce = nullptr;

// Writes one code address as "$" and 8 upper-case hex digits, relative to the load address so
// that it is the same in every run. A return address lies just past its call, which may already
// be the next function after a call that never returns, so the call's own last byte is shown.
void WriteAddress(void* address) {
  static const char Hex[] = "0123456789ABCDEF";
  auto offset = static_cast<std::uint32_t>(ProgramOffset(static_cast<char*>(address) - 1));
  char text[9] = {'$'};
  for (int i = 8; i >= 1; --i, offset >>= 4) text[i] = Hex[offset & 15];
  WriteText(StdOut, std::string_view(text, sizeof text));
}

// The index of the first frame that calls out of the stops: just past the frame that returns to
// at, or, without at, just past the library code (such as operator new) the stop came through.
int FirstCallerFrame(void* const* frames, int count, void* at) {
  if (at != nullptr) {
    for (int i = 0; i < count; ++i) {
      if (frames[i] == at) return i + 1;
    }
    return count;
  }
  int i = 0;
  while (i < count && InProgram(frames[i])) ++i;
  while (i < count && !InProgram(frames[i])) ++i;
  return i;
}

// Writes the report's lines: the code and the site, the site again, the callers, an empty line.
void WriteReport(int code, void* at, void* const* frames, int next, int count) {
  if (const StopPlace* place = PlaceInForce) {
    at = place->Frames[0];
    frames = place->Frames;
    next = 1;
    count = place->Count;
  }
  WriteText(StdOut, "Runtime error ");
  WriteNumber(StdOut, code);
  WriteText(StdOut, " at ");
  WriteAddress(at);
  WriteLineEnd(StdOut);
  WriteText(StdOut, "  ");
  WriteAddress(at);
  WriteLineEnd(StdOut);
  int lines = StdOut.ToDevice ? DeviceCallerLines : FileCallerLines;
  for (int i = next; i < count && lines > 0; ++i) {
    if (!InProgram(frames[i])) continue;
    WriteText(StdOut, "  ");
    WriteAddress(frames[i]);
    WriteLineEnd(StdOut);
    --lines;
  }
  WriteLineEnd(StdOut);
}

}  // namespace

// The pipeline's hook first, then the report and the end of the process.
__attribute__((noinline)) void StopAt(int code, void* at) {
  // The hook may stop the run itself, for an earlier failure: that stop goes ahead without it.
  if (void (*hook)() = StopHook) {
    StopHook = nullptr;
    hook();
  }
  void* frames[MaxFrames];
  int count = CaptureFrames(frames, MaxFrames);
  int next = FirstCallerFrame(frames, count, at);
  if (at == nullptr && next < count) at = frames[next++];
  if (at == nullptr) at = __builtin_return_address(0);
  WriteReport(code, at, frames, next, count);
  FlushOutput(StdOut);
  std::fflush(stdout);
  std::fflush(stderr);
  HostExit(code > 255 ? 255 : code);
}

__attribute__((noinline)) StopPlace* CaptureStopPlace() {
  void* frames[MaxFrames];
  int count = CaptureFrames(frames, MaxFrames);
  void* at = __builtin_return_address(0);
  int next = FirstCallerFrame(frames, count, at);
  int kept = 1;
  for (int i = next; i < count; ++i) kept += InProgram(frames[i]) ? 1 : 0;
  auto* place = static_cast<StopPlace*>(
      AllocBlock(sizeof(StopPlace) + static_cast<std::size_t>(kept - 1) * sizeof(void*)));
  place->Count = 0;
  place->Frames[place->Count++] = at;
  for (int i = next; i < count; ++i) {
    if (InProgram(frames[i])) place->Frames[place->Count++] = frames[i];
  }
  return place;
}

void FreeStopPlace(StopPlace* place) {
  FreeBlock(place);
}

void SetStopPlace(const StopPlace* place) {
  PlaceInForce = place;
}

// The standard library's allocations fail the same way as the program's own.
__attribute__((noinline)) void NewFailed() {
  StopAt(ErrOutOfMemory, nullptr);
}

// Ends the run for a failed file operation; the caller's call is the reported site.
__attribute__((noinline)) void IoErrorStop(int code) {
  StopAt(code, __builtin_return_address(0));
}

// Ends the run for an allocation that cannot be met.
__attribute__((noinline)) void OutOfMemoryStop() {
  StopAt(ErrOutOfMemory, __builtin_return_address(0));
}

// Records the function the stops call before their report.
void SetStopHook(void (*hook)()) {
  StopHook = hook;
}

// Ends the run with status after standard output has received all its text.
void EndProgram(int status) {
  // Text that never reached standard output must not end as a success.
  if (FlushOutput(StdOut) != 0) HostExit(ErrDiskFull);
  HostExit(status);
}
