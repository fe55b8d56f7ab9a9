// What the parts of the platform that both hosts share ask of the host half; platform/ only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// Reads up to n bytes from a handle; got is 0 only at the end of its bytes. Gives 0 or the code.
int HostRead(int handle, void* buffer, std::size_t n, std::size_t& got);
// Hands all n bytes to a handle; a write that stops taking bytes is a full disk (101).
int HostWriteAll(int handle, const char* data, std::size_t n);

// Keeps the Ctrl-C handler from flushing out while a write changes its buffer; a stream may be
// held again by the thread that holds it.
void HoldStream(TextOutput& out);
void ReleaseStream(TextOutput& out);

// Holds a stream for the length of a scope.
class StreamHold {
 public:
  explicit StreamHold(TextOutput& out) : out_(out) { HoldStream(out_); }
  ~StreamHold() { ReleaseStream(out_); }
  StreamHold(const StreamHold&) = delete;
  StreamHold& operator=(const StreamHold&) = delete;

 private:
  TextOutput& out_;
};

// Gives a heap block of size bytes (at least 1) through the host's allocator, or null.
void* HostAllocate(std::size_t size);

// The call stack of the caller, innermost first; gives the number of frames stored.
int CaptureFrames(void** frames, int max);
// Whether a code address lies in the executable's own code.
bool InProgram(const void* address);
// A code address as an offset from the executable's load address.
std::uintptr_t ProgramOffset(const void* address);
// Ends the process at once with status, running nothing more of the program's.
[[noreturn]] void HostExit(int status);

// What the standard library calls when an allocation of its own fails: the out-of-memory stop.
void NewFailed();
// Ends the run with the failure report and the status code; at is the failing call's return
// address, or null when the stop came from library code, whose caller then counts as the site.
// Nothing here allocates, and write failures are ignored: there is nothing left to report them to.
[[noreturn]] void StopAt(int code, void* at);

// The rounds of handle relief (see HandleReliefSlot).
constexpr int HandleReliefRounds = 2;
// Asks the holders of one round, in their order, to give handles back: after the first round the
// call that found none left is tried again, and after the second once more. Gives whether any of
// them released one.
bool RelieveHandles(int round);

// Gives a closing file's read buffer to the next file, or back to the heap.
void DropReadBuffer(ByteFile& file);

// Sets up a text input on an open handle with nothing read yet.
void StartTextInput(TextInput& text, int handle, bool ownsHandle);
// Fills a text's buffer from its start with the next bytes; got is 0 only at the end. A text the
// host took as UTF-16 comes as UTF-8.
int HostReadText(TextInput& text, std::size_t& got);
// A text starts with a UTF-16 byte-order mark (FE FF big-endian, FF FE little-endian), and rest
// holds the n bytes read after it. Gives whether the host reads the text as UTF-16 from there
// (rest is then the host's); if not, the bytes stay as they are.
bool TakeUtf16Text(TextInput& text, bool bigEndian, const unsigned char* rest, int n);
// A text starts with no byte-order mark, and its first bytes are in its buffer. The host may take
// the text from here (Windows reads it whole, to tell UTF-8 from ANSI); gives 0 or the code of a
// read that failed.
int TakeUnmarkedText(TextInput& text);
