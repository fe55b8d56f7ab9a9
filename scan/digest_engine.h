// The digest engine: opened files in, their MD5 digests out. Each worker owns one engine, with its
// own read buffer and MD5 stream, reused for every file it digests.
#pragma once

#include "platform/platform.h"
#include "scan/file_entry.h"

// What digesting one opened file gave: code 0 and the digest, or the code of the read or close
// that failed.
struct DigestResult {
  int Code = 0;
  unsigned char Digest[DigestSize] = {};
};

struct DigestEngine;

// Made on the run's own thread: the allocations of an engine happen in walk order.
DigestEngine* NewDigestEngine();
void FreeDigestEngine(DigestEngine* engine);
// Reads the file to its end into the digest and closes it; allocates nothing.
DigestResult DigestOpenFile(DigestEngine& engine, ByteFile& file);
