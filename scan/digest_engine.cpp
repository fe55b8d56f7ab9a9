#include "scan/digest_engine.h"

#include "scan/md5_lanes.h"

namespace {

// One stream reads in runs that stay in the core's first-level cache: the host's copy into a
// larger buffer, then the digest's pass over it, measured several times slower.
constexpr std::uint32_t ReadSize = 32 * 1024;
// Each lane is fed in runs of this length.
constexpr std::uint32_t LaneReadSize = 64 * 1024;
// The lanes' buffers lie this far apart, a page and nine cache lines more than a run, so that the
// same offset of the sixteen buffers falls into different cache sets: 64 KiB apart, the kernel's
// reads of one block of every lane and the host's copies into them evicted each other, and one
// CPU took twice as long on large files.
constexpr std::size_t LaneStride = LaneReadSize + 4096 + 9 * 64;

}  // namespace

// The lanes' own buffers are touched only as far as the files fill them, so small files cost
// little memory.
struct DigestEngine {
  unsigned char* Buffer = nullptr;
  Md5Stream* Stream = nullptr;
  Md5Lanes* Lanes = nullptr;
  unsigned char* LaneBuffers = nullptr;
  ByteFile* Files[Md5LaneCount] = {};
  void* Tags[Md5LaneCount] = {};
  bool Apart[Md5LaneCount] = {};  // the lane's file is one kept apart
  int ApartBusy = 0;              // lanes with such a file: while any, the engine takes no other
};

bool LanesInUse() {
  static const bool inUse = Md5LanesSupported() && GetEnvValue("TWINLYST_MD5").View() != "single";
  return inUse;
}

DigestEngine* TryNewDigestEngine(bool lanes) {
  void* block = TryAllocBlock(sizeof(DigestEngine));
  if (block == nullptr) return nullptr;
  auto* engine = new (block) DigestEngine;
  engine->Buffer = static_cast<unsigned char*>(TryAllocBlock(ReadSize));
  engine->Stream = TryNewMd5Stream();
  bool complete = engine->Buffer != nullptr && engine->Stream != nullptr;
  if (complete && lanes && LanesInUse()) {
    block = TryAllocBlock(sizeof(Md5Lanes));
    if (block != nullptr) engine->Lanes = new (block) Md5Lanes;
    engine->LaneBuffers = static_cast<unsigned char*>(TryAllocBlock(Md5LaneCount * LaneStride));
    complete = engine->Lanes != nullptr && engine->LaneBuffers != nullptr;
  }
  if (complete) return engine;
  FreeDigestEngine(engine);
  return nullptr;
}

DigestEngine* NewDigestEngine(bool lanes) {
  DigestEngine* engine = TryNewDigestEngine(lanes);
  if (engine == nullptr) OutOfMemoryStop();
  return engine;
}

void FreeDigestEngine(DigestEngine* engine) {
  FreeBlock(engine->LaneBuffers);
  if (engine->Lanes != nullptr) {
    engine->Lanes->~Md5Lanes();
    FreeBlock(engine->Lanes);
  }
  FreeMd5Stream(engine->Stream);
  FreeBlock(engine->Buffer);
  engine->~DigestEngine();
  FreeBlock(engine);
}

namespace {

// Reads the file to its end into the engine's stream. A short run is the file's last: the
// platform reads on until the host gives no more. A read that fails, or a digest that cannot
// allocate, leaves the file open: the run ends on it, in its place.
int StreamToEnd(DigestEngine& engine, ByteFile& file, const std::atomic<bool>* stop) {
  int code = Md5Start(*engine.Stream);
  std::uint32_t count = ReadSize;
  while (code == 0 && count == ReadSize) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return DigestStopped;
    code = ReadDirect(file, engine.Buffer, ReadSize, count);
    if (code == 0) code = Md5Add(*engine.Stream, engine.Buffer, count);
  }
  return code;
}

}  // namespace

DigestResult DigestOpenFile(DigestEngine& engine, ByteFile& file) {
  DigestResult result;
  result.Code = StreamToEnd(engine, file, nullptr);
  if (result.Code != 0) return result;
  result.Code = CloseFile(file);
  if (result.Code == 0) result.Code = Md5Finish(*engine.Stream, result.Digest);
  return result;
}

DigestResult DigestOpenFileUntil(DigestEngine& engine, ByteFile& file,
                                 const std::atomic<bool>& stop) {
  DigestResult result;
  result.Code = StreamToEnd(engine, file, &stop);
  if (result.Code == 0) result.Code = Md5Finish(*engine.Stream, result.Digest);
  return result;
}

namespace {

// One stream, one file at a time.
void RunSingleStream(DigestEngine& engine, DigestSource& source) {
  void* tag = nullptr;
  while (ByteFile* file = source.Next(true, tag))
    source.Finished(tag, DigestOpenFile(engine, *file));
}

// The lowest free lane, or -1.
int FreeLane(const Md5Lanes& lanes) {
  for (int lane = 0; lane < Md5LaneCount; ++lane) {
    if (!lanes.Busy(lane)) return lane;
  }
  return -1;
}

// Fills the free lanes, the lowest first, with the files that wait; with no lane busy, waits for
// one. A file that comes alone, with no other waiting, is digested as one stream, which is faster
// than one lane; oneStream is set then. While a lane holds a file the source keeps apart,
// only such files are taken: the small files beside it finish, and then it and one more like it
// are compressed together without SIMD. Gives the number of busy lanes; 0 when the work has
// ended.
int FillLanes(DigestEngine& engine, DigestSource& source, int busy, bool& oneStream) {
  for (int lane = FreeLane(*engine.Lanes); lane >= 0; lane = FreeLane(*engine.Lanes)) {
    void* tag = nullptr;
    bool onlyApart = engine.ApartBusy > 0;
    ByteFile* file = onlyApart ? source.NextApart(tag) : source.Next(busy == 0, tag);
    if (file == nullptr) break;
    bool apart = onlyApart || source.KeepApart(tag);
    if (busy == 0 && !apart && !source.Waiting()) {
      source.Finished(tag, DigestOpenFile(engine, *file));
      oneStream = true;
      continue;
    }
    engine.Lanes->Begin(lane);
    engine.Files[lane] = file;
    engine.Tags[lane] = tag;
    engine.Apart[lane] = apart;
    engine.ApartBusy += apart ? 1 : 0;
    ++busy;
  }
  return busy;
}

// Hands back a lane's result; the lane is free again.
void FinishLane(DigestEngine& engine, DigestSource& source, int lane, const DigestResult& result) {
  if (engine.Apart[lane]) --engine.ApartBusy;
  engine.Apart[lane] = false;
  source.Finished(engine.Tags[lane], result);
}

// Feeds every hungry lane its file's next run; a read that fails ends that file's lane. Gives
// the lanes that ended so.
int FeedLanes(DigestEngine& engine, DigestSource& source) {
  int dropped = 0;
  for (int lane = 0; lane < Md5LaneCount; ++lane) {
    if (!engine.Lanes->Hungry(lane)) continue;
    unsigned char* buffer = engine.LaneBuffers + static_cast<std::size_t>(lane) * LaneStride;
    std::uint32_t count = 0;
    DigestResult result;
    result.Code = ReadDirect(*engine.Files[lane], buffer, LaneReadSize, count);
    if (result.Code != 0) {
      engine.Lanes->Drop(lane);
      FinishLane(engine, source, lane, result);
      ++dropped;
      continue;
    }
    if (count > 0) engine.Lanes->Supply(lane, buffer, count);
    if (count < LaneReadSize) engine.Lanes->End(lane);
  }
  return dropped;
}

// Hands back the digests of the lanes whose files have ended; gives how many.
int CollectLanes(DigestEngine& engine, DigestSource& source) {
  int done = 0;
  for (int lane = 0; lane < Md5LaneCount; ++lane) {
    if (!engine.Lanes->Done(lane)) continue;
    DigestResult result;
    engine.Lanes->TakeDigest(lane, result.Digest);
    result.Code = CloseFile(*engine.Files[lane]);
    FinishLane(engine, source, lane, result);
    ++done;
  }
  return done;
}

// Up to sixteen files at once, each lane refilled from the source as its file ends.
void RunLanes(DigestEngine& engine, DigestSource& source) {
  int busy = 0;
  bool oneStream = false;
  for (;;) {
    busy = FillLanes(engine, source, busy, oneStream);
    if (busy == 0) return;
    busy -= FeedLanes(engine, source);
    engine.Lanes->Run();
    busy -= CollectLanes(engine, source);
  }
}

int BusyLanes(const Md5Lanes& lanes) {
  int busy = 0;
  for (int lane = 0; lane < Md5LaneCount; ++lane) busy += lanes.Busy(lane) ? 1 : 0;
  return busy;
}

}  // namespace

bool StepDigestEngine(DigestEngine& engine, DigestSource& source) {
  if (engine.Lanes == nullptr) {
    void* tag = nullptr;
    ByteFile* file = source.Next(false, tag);
    if (file == nullptr) return false;
    source.Finished(tag, DigestOpenFile(engine, *file));
    return true;
  }
  bool oneStream = false;
  if (FillLanes(engine, source, BusyLanes(*engine.Lanes), oneStream) == 0) return oneStream;
  FeedLanes(engine, source);
  engine.Lanes->Run();
  CollectLanes(engine, source);
  return true;
}

void RunDigestEngine(DigestEngine& engine, DigestSource& source) {
  if (engine.Lanes != nullptr) {
    RunLanes(engine, source);
  } else {
    RunSingleStream(engine, source);
  }
}
