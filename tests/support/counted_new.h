// The test program's operator new, which tells NoteNew of every allocation: the read-ahead's tests
// count those its threads make, which must make none. Included by one file of a program, which
// defines NoteNew.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

void NoteNew();

// Kept out of line, where the heap's own pair is all the compiler sees.
__attribute__((noinline)) void* operator new(std::size_t size) {
  NoteNew();
  if (void* block = std::malloc(size > 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* block) noexcept {
  std::free(block);
}
__attribute__((noinline)) void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
