// The heap blocks of the program and the digest streams of the host: every allocation that must
// succeed ends the run by the out-of-memory stop, reported at the call that asked for it.
#include <cstdlib>

#include "platform/host_io.h"
#include "platform/platform.h"

// Gives a heap block of exactly size bytes, or ends the run with the out-of-memory stop.
__attribute__((noinline)) void* AllocBlock(std::size_t size) {
  // A request for no bytes still gets a block of its own, so null always means failure.
  void* block = HostAllocate(size == 0 ? 1 : size);
  if (block == nullptr) StopAt(ErrOutOfMemory, __builtin_return_address(0));
  return block;
}

// A digest stream of the host's, or the out-of-memory stop, as for any block.
Md5Stream* NewMd5Stream() {
  Md5Stream* stream = TryNewMd5Stream();
  if (stream == nullptr) OutOfMemoryStop();
  return stream;
}

void* TryAllocBlock(std::size_t size) {
  return HostAllocate(size == 0 ? 1 : size);
}

// Gives a block back to the heap.
void FreeBlock(void* block) {
  std::free(block);
}
