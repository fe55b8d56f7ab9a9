// Times the 16-lane MD5 beside the platform's single-stream digest on the same bytes: 16 streams
// of 1 MiB on one thread, fed to the lanes in runs of 64 KiB as a worker reads them; and the lanes
// with each run first copied into a buffer of the lane's own, as a read would, for several run
// sizes; and each kernel alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "scan/md5_lanes.h"
#include "scan/md5_lanes_kernels.h"

namespace {

constexpr std::size_t StreamSize = 1 << 20;
constexpr std::size_t RunSize = 64 << 10;
constexpr std::size_t LargestRun = 256 << 10;

// The bytes of the streams, one after the other; the same on every run.
const std::vector<unsigned char>& StreamBytes() {
  static const std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> b(Md5LaneCount * StreamSize);
    std::uint64_t x = 0x7477696e6c797374;
    for (auto& byte : b) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      byte = static_cast<unsigned char>(x);
    }
    return b;
  }();
  return bytes;
}

// Digests the first `streams` streams together in the lanes in runs of runSize bytes; the other
// lanes stay free. With buffers, each run is copied into its lane's buffer first.
void LaneDigests(Md5Lanes& lanes, int streams, std::size_t runSize,
                 unsigned char (*buffers)[LargestRun], unsigned char (*digests)[16]) {
  const unsigned char* bytes = StreamBytes().data();
  std::size_t offset[Md5LaneCount] = {};
  for (int lane = 0; lane < streams; ++lane) lanes.Begin(lane);
  int done = 0;
  while (done < streams) {
    for (int lane = 0; lane < streams; ++lane) {
      if (lanes.Done(lane)) {
        lanes.TakeDigest(lane, digests[lane]);
        ++done;
      } else if (lanes.Busy(lane) && lanes.Hungry(lane)) {
        if (offset[lane] == StreamSize) {
          lanes.End(lane);
        } else {
          const unsigned char* run = bytes + lane * StreamSize + offset[lane];
          if (buffers != nullptr)
            run = static_cast<unsigned char*>(std::memcpy(buffers[lane], run, runSize));
          lanes.Supply(lane, run, runSize);
          offset[lane] += runSize;
        }
      }
    }
    lanes.Run();
  }
}

// The lanes' aggregate throughput with range(0) streams in flight (16: every lane busy).
void Md5LanesStreams(benchmark::State& state) {
  if (!Md5LanesSupported()) {
    state.SkipWithError("this CPU lacks AVX2");
    return;
  }
  int streams = static_cast<int>(state.range(0));
  Md5Lanes lanes;
  unsigned char digests[Md5LaneCount][16];
  for (auto _ : state) {
    LaneDigests(lanes, streams, RunSize, nullptr, digests);
    benchmark::DoNotOptimize(digests);
  }
  state.SetBytesProcessed(state.iterations() * streams * static_cast<std::int64_t>(StreamSize));
}
BENCHMARK(Md5LanesStreams)->Arg(16)->Arg(8)->Arg(4)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond);

// 16 streams whose runs of range(0) KiB are copied into each lane's buffer before they are
// supplied: what a worker's reads add, and how the run size meets the caches.
void Md5LanesCopiedRuns(benchmark::State& state) {
  if (!Md5LanesSupported()) {
    state.SkipWithError("this CPU lacks AVX2");
    return;
  }
  std::size_t runSize = static_cast<std::size_t>(state.range(0)) << 10;
  static unsigned char buffers[Md5LaneCount][LargestRun];
  Md5Lanes lanes;
  unsigned char digests[Md5LaneCount][16];
  for (auto _ : state) {
    LaneDigests(lanes, Md5LaneCount, runSize, buffers, digests);
    benchmark::DoNotOptimize(digests);
  }
  state.SetBytesProcessed(state.iterations() * Md5LaneCount *
                          static_cast<std::int64_t>(StreamSize));
}
BENCHMARK(Md5LanesCopiedRuns)
    ->Arg(16)
    ->Arg(32)
    ->Arg(64)
    ->Arg(128)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond);

// One kernel alone, past the choice Md5CompressLanes makes: the AVX2 one (avx512:0) or the
// AVX-512 one (avx512:1), with range(1) lanes active, each call a run of 64 KiB in every lane.
void Md5LanesKernel(benchmark::State& state) {
  bool avx512 = state.range(0) != 0;
  if (!Md5LanesSupported() || (avx512 && !Md5LanesAvx512Supported())) {
    state.SkipWithError(avx512 ? "this CPU lacks AVX-512 F" : "this CPU lacks AVX2");
    return;
  }
  auto compress = avx512 ? Md5CompressLanesAvx512 : Md5CompressLanesAvx2;
  int lanes = static_cast<int>(state.range(1));
  std::uint32_t active = (1u << lanes) - 1;
  const unsigned char* bytes = StreamBytes().data();
  alignas(64) std::uint32_t words[4 * Md5LaneCount] = {};
  const unsigned char* blocks[Md5LaneCount];
  for (auto _ : state) {
    for (std::size_t at = 0; at < StreamSize; at += RunSize) {
      for (int lane = 0; lane < Md5LaneCount; ++lane) blocks[lane] = bytes + lane * StreamSize + at;
      compress(words, blocks, active, RunSize / Md5BlockSize);
    }
    benchmark::DoNotOptimize(words);
  }
  state.SetBytesProcessed(state.iterations() * lanes * static_cast<std::int64_t>(StreamSize));
}
BENCHMARK(Md5LanesKernel)
    ->ArgNames({"avx512", "lanes"})
    ->ArgsProduct({{0, 1}, {16, 8}})
    ->Unit(benchmark::kMillisecond);

// The platform's single stream on the same 16 streams, one after the other, in the same runs.
void Md5SingleStream(benchmark::State& state) {
  const unsigned char* bytes = StreamBytes().data();
  Md5Stream* stream = NewMd5Stream();
  unsigned char digest[16];
  for (auto _ : state) {
    for (int i = 0; i < Md5LaneCount; ++i) {
      IoCheck(Md5Start(*stream));
      for (std::size_t at = 0; at < StreamSize; at += RunSize) {
        IoCheck(Md5Add(*stream, bytes + i * StreamSize + at, RunSize));
      }
      IoCheck(Md5Finish(*stream, digest));
      benchmark::DoNotOptimize(digest);
    }
  }
  FreeMd5Stream(stream);
  state.SetBytesProcessed(state.iterations() * Md5LaneCount *
                          static_cast<std::int64_t>(StreamSize));
}
BENCHMARK(Md5SingleStream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
