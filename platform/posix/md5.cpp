#include <openssl/evp.h>

#include "platform/platform.h"

struct Md5Stream {
  EVP_MD_CTX* Context = nullptr;
};

namespace {

// The algorithm is fetched once for the whole run; a fetch is thread-safe and so is its first use.
const EVP_MD* Md5Algorithm() {
  static EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  if (md5 == nullptr) OutOfMemoryStop();
  return md5;
}

}  // namespace

Md5Stream* TryNewMd5Stream() {
  Md5Algorithm();
  auto* stream = static_cast<Md5Stream*>(TryAllocBlock(sizeof(Md5Stream)));
  if (stream == nullptr) return nullptr;
  stream->Context = EVP_MD_CTX_new();
  if (stream->Context != nullptr) return stream;
  FreeBlock(stream);
  return nullptr;
}

void FreeMd5Stream(Md5Stream* stream) {
  if (stream == nullptr) return;
  EVP_MD_CTX_free(stream->Context);
  FreeBlock(stream);
}

// The library fails these calls only when it cannot allocate (a start allocates every time).
int Md5Start(Md5Stream& stream) {
  return EVP_DigestInit_ex(stream.Context, Md5Algorithm(), nullptr) == 1 ? 0 : ErrOutOfMemory;
}

int Md5Add(Md5Stream& stream, const void* data, std::size_t n) {
  return n == 0 || EVP_DigestUpdate(stream.Context, data, n) == 1 ? 0 : ErrOutOfMemory;
}

int Md5Finish(Md5Stream& stream, unsigned char* digest) {
  unsigned int length = 0;
  return EVP_DigestFinal_ex(stream.Context, digest, &length) == 1 ? 0 : ErrOutOfMemory;
}
