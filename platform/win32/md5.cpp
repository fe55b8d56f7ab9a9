// MD5 through the host's own cryptography (CNG).
#include <windows.h>
// bcrypt.h needs windows.h first.
#include <bcrypt.h>

#include "platform/platform.h"

struct Md5Stream {
  BCRYPT_HASH_HANDLE Hash = nullptr;
};

namespace {

// The most bytes one BCryptHashData call takes; its count is a ULONG.
constexpr std::size_t MaxRun = 1u << 30;

// The algorithm provider is opened once for the whole run; a static's first use is thread-safe,
// and CNG allows one provider to serve the hashes of every thread.
BCRYPT_ALG_HANDLE Md5Algorithm() {
  static BCRYPT_ALG_HANDLE md5 = [] {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0) < 0) {
      OutOfMemoryStop();
    }
    return algorithm;
  }();
  return md5;
}

// Drops the stream's hash object, if it has one.
void DropHash(Md5Stream& stream) {
  if (stream.Hash != nullptr) BCryptDestroyHash(stream.Hash);
  stream.Hash = nullptr;
}

}  // namespace

Md5Stream* TryNewMd5Stream() {
  Md5Algorithm();
  auto* stream = static_cast<Md5Stream*>(TryAllocBlock(sizeof(Md5Stream)));
  if (stream != nullptr) stream->Hash = nullptr;
  return stream;
}

void FreeMd5Stream(Md5Stream* stream) {
  if (stream == nullptr) return;
  DropHash(*stream);
  FreeBlock(stream);
}

// CNG fails these calls only when it cannot allocate; the hash object is its own allocation.
int Md5Start(Md5Stream& stream) {
  DropHash(stream);
  return BCryptCreateHash(Md5Algorithm(), &stream.Hash, nullptr, 0, nullptr, 0, 0) < 0
             ? ErrOutOfMemory
             : 0;
}

int Md5Add(Md5Stream& stream, const void* data, std::size_t n) {
  auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));
  while (n > 0) {
    std::size_t run = n < MaxRun ? n : MaxRun;
    if (BCryptHashData(stream.Hash, bytes, static_cast<ULONG>(run), 0) < 0) return ErrOutOfMemory;
    bytes += run;
    n -= run;
  }
  return 0;
}

int Md5Finish(Md5Stream& stream, unsigned char* digest) {
  int code = BCryptFinishHash(stream.Hash, digest, 16, 0) < 0 ? ErrOutOfMemory : 0;
  DropHash(stream);
  return code;
}
