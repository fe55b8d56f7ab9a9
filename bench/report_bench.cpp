// Times ReportDuplicates on synthetic file lists. Each case fills FileList outside the timed region
// and times one report, which consumes the list; bench/run picks the cases with a filter, since
// the larger ones may take very long.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "app/settings.h"
#include "platform/platform.h"
#include "report/file_entry.h"
#include "report/item_list.h"
#include "report/report.h"

namespace {

constexpr std::uint64_t Seed = 0x7477696e6c797374;  // fixed, so every run sees the same digests
constexpr std::int64_t FilesPerDirectory = 1000;

// SplitMix64: a small generator whose sequence is the same on every machine.
class DigestSource {
 public:
  explicit DigestSource(std::uint64_t seed) : State(seed) {}

  // Writes the next sixteen pseudo-random digest bytes.
  void Fill(unsigned char* digest) {
    for (int word = 0; word < DigestSize / 8; ++word) {
      std::uint64_t value = Next();
      for (int i = 0; i < 8; ++i)
        digest[word * 8 + i] = static_cast<unsigned char>(value >> (8 * i));
    }
  }

 private:
  // The next 64 bits of the sequence.
  std::uint64_t Next() {
    std::uint64_t z = (State += 0x9E3779B97F4A7C15);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
  }

  std::uint64_t State;
};

// The path of entry i, as the walk would have stored it: lower case, backslashes, a drive.
std::string EntryPathFor(std::int64_t i) {
  return "c:\\bench\\dir" + std::to_string(i / FilesPerDirectory) + "\\file" + std::to_string(i) +
         ".dat";
}

// Creates FileList with count entries; all share one digest when oneGroup, else all differ
// (sixteen random bytes make a repeat practically impossible).
void FillFileList(std::int64_t count, bool oneGroup) {
  FileList = NewListOf<FileEntry>();
  DigestSource source(Seed);
  unsigned char digest[DigestSize];
  source.Fill(digest);
  for (std::int64_t i = 0; i < count; ++i) {
    if (!oneGroup && i > 0) source.Fill(digest);
    Append(FileList, NewFileEntry(digest, EntryPathFor(i)));
  }
}

// One timed report per iteration on a freshly filled list; the list object goes afterwards.
void TimeReport(benchmark::State& state, bool oneGroup) {
  std::int64_t count = state.range(0);
  for (auto _ : state) {
    FillFileList(count, oneGroup);
    auto start = std::chrono::steady_clock::now();
    ReportDuplicates();
    auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    Done(FileList);
    FileList = nullptr;
  }
  state.counters["entries"] = static_cast<double>(count);
}

// Every digest distinct: the report writes nothing, so this is the grouping's cost alone.
void ReportDistinct(benchmark::State& state) {
  TimeReport(state, false);
}

// One group of equal digests: one pass over the list, then the group's repeat test and its lines.
void ReportOneGroup(benchmark::State& state) {
  TimeReport(state, true);
}

BENCHMARK(ReportDistinct)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ReportOneGroup)
    ->Arg(20000)
    ->Arg(200000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The platform is started as the program starts it, so a stop inside the report reports as usual.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  StartPlatform(argc, argv);
  Settings.OutputName.Assign("c:\\dev\\null");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
