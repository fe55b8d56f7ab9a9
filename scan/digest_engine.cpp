#include "scan/digest_engine.h"

namespace {

// Runs this long reach the host in one call each.
constexpr std::uint32_t ReadSize = 128 * 1024;

}  // namespace

struct DigestEngine {
  unsigned char* Buffer = nullptr;
  Md5Stream* Stream = nullptr;
};

DigestEngine* NewDigestEngine() {
  auto* engine = static_cast<DigestEngine*>(AllocBlock(sizeof(DigestEngine)));
  engine->Buffer = static_cast<unsigned char*>(AllocBlock(ReadSize));
  engine->Stream = NewMd5Stream();
  return engine;
}

void FreeDigestEngine(DigestEngine* engine) {
  if (engine == nullptr) return;
  FreeMd5Stream(engine->Stream);
  FreeBlock(engine->Buffer);
  FreeBlock(engine);
}

// A short read ends the file, as it always has, so a small file costs one read. A read that fails
// leaves the file open: the run ends on it, as it does at once with one worker.
DigestResult DigestOpenFile(DigestEngine& engine, ByteFile& file) {
  DigestResult result;
  Md5Start(*engine.Stream);
  std::uint32_t count = 0;
  do {
    result.Code = ReadDirect(file, engine.Buffer, ReadSize, count);
    if (result.Code != 0) return result;
    Md5Add(*engine.Stream, engine.Buffer, count);
  } while (count == ReadSize);
  result.Code = CloseFile(file);
  Md5Finish(*engine.Stream, result.Digest);
  return result;
}
