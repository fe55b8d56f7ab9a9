// The digest pipeline: the pool started and ended with the walk, and the walk's side of it, which
// queues each step and takes the steps back in walk order (see pool.h for the design).
#include "scan/pipeline.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "app/hints.h"
#include "app/settings.h"
#include "scan/digest_engine.h"
#include "scan/large_files.h"
#include "scan/md5_lanes.h"
#include "scan/pool.h"
#include "scan/scan.h"
#include "scan/walk_place.h"

namespace pool {

DigestPool* Pool = nullptr;

namespace {

// Before a stop's report: everything ahead of the failing step is taken back first, so the run
// writes what one worker would have written before it.
void DrainBeforeStop() {
  if (Pool != nullptr && !Pool->Ring.Retiring) FinishDigests();
}

// Out of descriptors: those of the files in flight come back once they are taken back.
bool ReleaseHandles() {
  if (Pool == nullptr || Pool->Ring.Retiring || Pool->Ring.Head == Pool->Ring.Tail) return false;
  FinishDigests();
  return true;
}

// Starts up to wanted workers, each with an engine of its own; gives how many the host allowed
// (threads and memory for their engines).
int StartWorkers(int wanted) {
  for (int i = 0; i < wanted; ++i) {
    DigestEngine* engine = TryNewDigestEngine();
    if (engine == nullptr) break;
    WorkerThread* thread = StartWorkerThread(WorkerLoop, engine);
    if (thread == nullptr) {
      FreeDigestEngine(engine);
      break;
    }
    Pool->Threads.push_back(thread);
    Pool->Engines.push_back(engine);
    ++Pool->Started;
  }
  return static_cast<int>(Pool->Engines.size());
}

}  // namespace

}  // namespace pool

namespace pool {

namespace {

// The slots come first: the workers take what memory they find, and the slots cannot be done
// without.
void MakeRing(bool threaded, int wanted) {
  Pool->Ring.Count = threaded ? MaxSlots : 1;
  Pool->Ring.Slots = static_cast<Slot*>(AllocBlock(sizeof(Slot) * Pool->Ring.Count));
  Pool->Ring.Steps.reset(new std::atomic<Slot*>[Pool->Ring.Count]);
  Pool->Ring.Free.reset(new Slot*[Pool->Ring.Count]);
  Pool->Sleep.Asleep.reset(new Sleeper*[static_cast<std::size_t>(std::max(wanted, 1))]);
}

// The limits of a pool with workers, once they are started.
void SetLimits() {
  Pool->RunEngine = NewDigestEngine(false);
  Pool->Workers = static_cast<int>(Pool->Engines.size()) + (Pool->RunLanes != nullptr ? 1 : 0);
  Pool->Open.Window = std::min(Pool->Workers * FilesPerWorker, MaxWindow);
  Pool->Sleep.WakeBatch = std::max<std::uint64_t>(WakeBatch, 2 * Pool->Workers);
  Pool->Sleep.AwakeAllowed = std::max(FewAwake, Pool->Workers / 3);
  // The workers open the files when the handles of every file in flight, and of the closed
  // searches they are opened through, fit the limit twice over beside the run's own: then no
  // open ahead can fail for want of handles where the walk's own would not. Under a tighter
  // limit the walk opens each file, in its place, as one worker does.
  int room = (OpenHandlesLimit() - HandlesApart) / 2;
  Pool->WorkersOpen = room >= Pool->Workers * Md5LaneCount;
  if (Pool->WorkersOpen) Pool->Open.Window = std::min(Pool->Open.Window, room);
}

// The platform's threads ahead of the walk, for as many workers as the pool has.
void StartThreadsAhead() {
  // The walk's directories are read ahead of it by a thread per two workers, at most three: on
  // two CPUs the digests take both and a thread reading ahead only takes turns with them, and
  // more than three only contend. One worker is the reference, whose walk reads each directory.
  // Under a tight limit of descriptors none are: what they hold could let the walk reach a
  // directory one level deeper than the walk alone would.
  bool ahead = Pool->Workers >= 3 && Pool->WorkersOpen;
  SetSearchAhead(ahead ? std::min(Pool->Workers / 2, 3) : 0);
  // Each file in flight may hold its handle from the search that delivered it when the handles
  // of all of them fit, as when the workers open them.
  SetSearchesOpenFiles(Pool->WorkersOpen);
  Pool->WalkOpens = Pool->WorkersOpen;
  // Large files are looked for ahead beside them, on a thread per four workers, one or two, and
  // digested by the workers, each on its own while workers are free: a file of 76 MB takes a
  // tenth of a second alone, which the workers cannot share. With one thread /usr/lib (5.2 GB,
  // many large libraries) took 1.8 s against 1.5 s.
  if (ahead) {
    StartLargeFiles(std::clamp(Pool->Workers / 4, 1, 2),
                    std::max<std::int64_t>(LargeAheadSize, Settings.MinSize), Settings.MaxSize,
                    WakeForLargeFiles);
  }
}

// With the run's lanes beside one worker, who opens the next file: the walk as it sees it, the
// cheaper (one lookup of the name), while the worker has a round of lanes waiting; else whoever
// digests it, so that a worker that keeps up with the walk takes the opens off it. With the walk
// opening every file, its thread was busy all through a run on /usr/share while the worker
// idled a sixth of it (0.41-0.45 s); with the worker opening every file the lookups made twice
// cost what they saved (0.40-0.45 s); chosen file by file, 0.39-0.41 s.
void ChooseWhoOpens() {
  if (Pool->RunLanes == nullptr || Pool->Started == 0 || !Pool->WorkersOpen) return;
  bool walkOpens = Pool->Ring.Tail - Pool->Claim.Assigned >= Md5LaneCount;
  if (walkOpens == Pool->WalkOpens) return;
  Pool->WalkOpens = walkOpens;
  SetSearchesOpenFiles(walkOpens);
}

}  // namespace

}  // namespace pool

void StartDigests(int workers) {
  using namespace pool;
  if (Pool != nullptr) return;
  Pool = new DigestPool;
  int wanted = workers > 0 ? workers : UsableCpuCount();
  // One worker digests each file on the run's own thread as the walk meets it, unless it digests
  // many files at once in lanes, which it can only do with files queued ahead of it.
  bool threaded = wanted > 1 || LanesInUse();
  MakeRing(threaded, wanted);
  if (LanesInUse() && wanted <= 2) {
    // With one or two CPUs the run's own thread is one of the workers in lanes: handing each file
    // to a thread on the same CPU cost a switch of threads or two per file, more than a small
    // file's digest. With two, one thread works beside it; refused, the run's lanes do it all.
    if (wanted == 2) StartWorkers(1);
    Pool->RunLanes = NewDigestEngine();
    Pool->Threaded = true;
  } else {
    // When the host refuses every thread, the run's own thread digests, as with one CPU, and
    // writes the same bytes.
    Pool->Threaded = threaded && StartWorkers(wanted) > 0;
  }
  if (Pool->Threaded) {
    SetLimits();
  } else {
    Pool->Workers = 1;
    Pool->Engines.push_back(NewDigestEngine());
  }
  SetStopHook(DrainBeforeStop);
  SetHandleRelief(ReliefFilesInFlight, ReleaseHandles);
  StartThreadsAhead();
}

bool WorkersOpenFiles() {
  using namespace pool;
  return Pool != nullptr && Pool->WorkersOpen;
}

void QueueProgressLine(const ShortString& dir) {
  using namespace pool;
  if (Pool == nullptr) StartDigests(1);
  WalkPlace* place = UseWalkPlace(StepKind::Progress);
  if (Pool->Ring.Head == Pool->Ring.Tail) {
    ReportWalkPlace(place);
    WriteProgressLine(dir);
    ReportWalkPlace(nullptr);
    DropWalkPlace(place);
    return;
  }
  MakeRoom(StepFor::TakingBack);
  Slot& slot = TailSlot();
  slot.IsFile = false;
  slot.Text = dir;
  slot.Place = place;
  slot.Done = true;
  Publish(StepFor::TakingBack, 0);
}

void QueueHint(std::string text) {
  using namespace pool;
  if (Pool == nullptr || Pool->Ring.Head == Pool->Ring.Tail) return WriteHint(text);
  Pool->Ring.Hints.emplace_back(Pool->Ring.Tail, std::move(text));
}

void QueueFile(PreparedOpen* file, int prepareCode, std::string_view path, std::int64_t size) {
  using namespace pool;
  if (Pool == nullptr) StartDigests(1);
  // One call for every way, so that a stop for the file names the same place in each.
  WalkPlace* place = UseWalkPlace(StepKind::File);
  if (!Pool->Threaded || prepareCode != 0) {
    // Digested here and now, exactly as the walk meets it, or failed already.
    if (Pool->Threaded) MakeRoom(StepFor::TakingBack);
    Slot& slot = TailSlot();
    slot.Size = 0;
    slot.Result = DigestResult();
    slot.IsFile = true;
    slot.Text = path;
    slot.Place = place;
    slot.Prepared = file;
    slot.Result.Code = prepareCode != 0 ? prepareCode : ReopenPrepared(*file, path, slot.File);
    slot.Result.Unopened = slot.Result.Code != 0;
    if (slot.Result.Code == 0) slot.Result = DigestOpenFile(*Pool->Engines[0], slot.File);
    slot.Done = true;
    Publish(StepFor::TakingBack, 0);
    if (Pool->Threaded) return RetireDone();
    RetireOldest();
    return;
  }
  MakeRoom(StepFor::Workers);
  Slot& slot = TailSlot();
  slot.IsFile = true;
  slot.Text = path;
  slot.Place = place;
  slot.Prepared = file;
  slot.File = ByteFile();
  slot.Size = size;
  slot.Done = false;
  Publish(StepFor::Workers, size);
  RetireDone();
  ChooseWhoOpens();
}

void FinishDigests() {
  using namespace pool;
  if (Pool == nullptr) return;
  while (Pool->Ring.Head != Pool->Ring.Tail) RetireOldest();
}

void EndDigests() {
  using namespace pool;
  if (Pool == nullptr) return;
  FinishDigests();
  // The look for large files first: it offers listings to the read-ahead, and its digests under
  // way, on the workers, stop; its state goes once the workers are joined.
  StopLargeFiles();
  EndThreadsAhead();
  {
    std::lock_guard<std::mutex> lock(Pool->Lock);
    Pool->Ending = true;
    WakeAllWorkers();
  }
  for (WorkerThread* thread : Pool->Threads) JoinWorkerThread(thread);
  EndLargeFiles();
  SetStopHook(nullptr);
  SetHandleRelief(ReliefFilesInFlight, nullptr);
  for (DigestEngine* engine : Pool->Engines) FreeDigestEngine(engine);
  for (DigestEngine* engine : {Pool->RunEngine, Pool->RunLanes}) {
    if (engine != nullptr) FreeDigestEngine(engine);
  }
  for (std::size_t i = 0; i < Pool->Ring.Made; ++i) Pool->Ring.Slots[i].~Slot();
  FreeBlock(Pool->Ring.Slots);
  delete Pool;
  Pool = nullptr;
}
