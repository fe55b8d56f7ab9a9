// The digest engine: opened files in, their MD5 digests out. Each worker owns one engine, with its
// own buffers and MD5 state, reused for every file it digests. An engine takes files from a source
// as it is ready for them and hands each result back; the source puts them in walk order.
#pragma once

#include <atomic>

#include "platform/platform.h"
#include "report/file_entry.h"

// What digesting one opened file gave: code 0 and the digest, or the code of the read or close
// that failed.
struct DigestResult {
  int Code = 0;
  bool Unopened = false;  // Code is the open's: the file was never read
  unsigned char Digest[DigestSize] = {};
};

// Where an engine's files come from and its results go.
class DigestSource {
 public:
  // The next file to digest and its tag; null when none waits (wait false) or when the work has
  // ended (wait true).
  virtual ByteFile* Next(bool wait, void*& tag) = 0;
  // The next file to keep apart (see KeepApart) that waits, and its tag; null when none does.
  virtual ByteFile* NextApart(void*& tag) = 0;
  // Whether another file waits now.
  virtual bool Waiting() = 0;
  // Whether the file with this tag is better kept apart from the small files, digested at once: a
  // large file with few others as large to share lanes with. In a lane it moved only as far as the
  // small files beside it, and was still nearly whole when the walk ended. An engine that holds
  // such a file takes only others of its kind until it is done, so that two of them share the
  // lanes without SIMD.
  virtual bool KeepApart(void* tag) = 0;
  // The result of the file with this tag.
  virtual void Finished(void* tag, const DigestResult& result) = 0;

 protected:
  ~DigestSource() = default;
};

struct DigestEngine;

// Whether the engines digest sixteen files at once in SIMD lanes: the CPU can, and the
// environment variable TWINLYST_MD5 is not "single".
bool LanesInUse();
// Made on the run's own thread, so that its allocations happen in walk order; it lives until the
// pool ends.
DigestEngine* NewDigestEngine(bool lanes = true);
// The same, or null when the host has no memory for it: a further worker's engine. Without lanes
// it digests one stream at a time whatever the CPU.
DigestEngine* TryNewDigestEngine(bool lanes = true);
// Gives back an engine with no file in it: one whose worker the host refused, or any at the end of
// the pool.
void FreeDigestEngine(DigestEngine* engine);
// Reads one file to its end into the digest and closes it; allocates nothing.
DigestResult DigestOpenFile(DigestEngine& engine, ByteFile& file);
// The code of a digest given up because its stop was set.
constexpr int DigestStopped = -1;
// The same as one stream, for a file read ahead of the walk: the file is left open for its facts
// to be asked again, and the stop is looked at between runs; once it is set the digest ends with
// DigestStopped.
DigestResult DigestOpenFileUntil(DigestEngine& engine, ByteFile& file,
                                 const std::atomic<bool>& stop);
// Digests the source's files until it has no more; allocates nothing.
void RunDigestEngine(DigestEngine& engine, DigestSource& source);
// One round of the same on the caller's thread, for a source that never waits: fills the free
// lanes with the files that wait, feeds and runs the lanes, hands back the files that ended. Files
// stay in the lanes between rounds. Gives false when there was nothing to digest.
bool StepDigestEngine(DigestEngine& engine, DigestSource& source);
