#include "scan/pipeline.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "app/settings.h"
#include "report/file_entry.h"
#include "scan/digest_engine.h"
#include "scan/md5_lanes.h"
#include "scan/scan.h"
#include "scan/walk_place.h"

namespace {

// Most files open at once (queued, not yet digested), and most bytes of them: the walk runs no
// further ahead of the workers than that.
constexpr int MaxWindow = 512;
constexpr int FilesPerWorker = 32;
constexpr std::int64_t MaxBytesInFlight = std::int64_t{256} << 20;
// Most steps between the oldest not taken back and the newest. Files digested but not yet taken
// back hold no descriptor, and while a large file at the head is digested the walk queues the
// small ones after it for the other lanes: with no more room than the open files, the lanes ran
// nearly empty behind every large file; with 4096 the walk still stopped behind a file of 76 MB
// near the end of a real tree until it was digested.
constexpr std::size_t MaxSlots = 16384;
// Handles a run keeps apart from the files in flight: its searches, one per level of a path of
// 255 characters, and the rest, with room to spare.
constexpr int HandlesApart = 256;
// Waking a worker costs the walk more than a small file's digest: sleeping workers are woken once
// this many files wait for them, two more per worker beyond four, and a round of lanes more for
// each worker awake, or for a file this large, or when the walk itself must wait. With many
// workers each wake of one by the walk, eight files apart, took the walk's CPU from it as often
// as not; and while the walk queues files more slowly than the workers digest them, fifteen
// workers woken in turn took twice as long on a real tree as five awake.
constexpr std::uint64_t WakeBatch = 8;
constexpr std::int64_t WakeSize = 256 * 1024;
// Workers awake at once at first: a third of them, at least this many. Each time the walk finds
// the open files full, one more may be. While the walk queues small files faster than a few
// workers digest them, fifteen awake contended for the pool's lock and the CPUs the walk and the
// read-ahead need (/usr/share: 0.35 s against 0.43 s); large files and reads from a disk fill
// the open files at once and wake them all.
constexpr int FewAwake = 4;
// Files this large are digested ahead of the walk when its searches are read ahead: one takes
// longer alone than thousands of small files take on every worker.
constexpr std::int64_t LargeAheadSize = std::int64_t{8} << 20;
// A file this large, while no more of them are queued than threads digest, is digested by a worker
// as one stream at once. With one or two CPUs the run's own lanes pass such a file on to a worker
// and go on with the files after it: in a lane of either it moved only as far as the small files
// beside it, and /usr/share's package lists (94 MB, met late in the walk) were still nearly whole
// when the walk ended, then digested for 0.14 s while the other CPU idled.
constexpr std::int64_t ApartSize = std::int64_t{8} << 20;
// Most files the run's lanes have passed on that no worker has taken yet.
constexpr int MaxPassedOn = 4;

// One step of the walk's output: a progress line, or a file and its digest when done.
struct Slot {
  // Looked at by a worker that skips progress lines, which may find the slot filled again.
  std::atomic<bool> IsFile{false};
  ShortString Text;  // the progress line's directory, or the file's path
  PreparedOpen* Prepared = nullptr;
  ByteFile File;
  std::int64_t Size = 0;
  DigestResult Result;
  WalkPlace* Place = nullptr;  // where the walk queued it, which a stop for it reports
  // Set after Result by whoever finished the file, without Lock; after it the slot is the run's.
  std::atomic<bool> Done{false};
};

// A worker asleep, woken by name. With one condition variable for all of them, the walk's wake
// of one waited, about one wake in ten, until the one woken before had left the wait (so glibc's
// conditions work): on fifteen CPUs 30 ms of the walk's 0.25 s.
struct Sleeper {
  std::condition_variable Wake;
  bool Woken = false;  // under Lock
};

// The ordered ring: step n of the walk lives in the slot Steps[n % Count] names. A slot taken
// back is the next one given out, and one is made only when none is free, in storage taken at the
// start: with the steps in the slots in turn every one of the 16,384 (7 MB) was in memory once the
// walk had gone round, where a walk of small files holds a few thousand at once. Slot numbers grow
// for ever; Head and Tail are the run's thread's, which fills a slot and then moves Tail past it.
struct SlotRing {
  Slot* Slots = nullptr;
  std::size_t Count = 0;
  std::size_t Made = 0;
  std::unique_ptr<std::atomic<Slot*>[]> Steps;
  std::unique_ptr<Slot*[]> Free;  // the run's thread's only
  std::size_t FreeCount = 0;
  std::uint64_t Head = 0;               // the oldest slot not yet taken back
  std::atomic<std::uint64_t> Tail{0};   // the next slot to fill
  bool Retiring = false;                // the run's thread is taking a slot back
  std::atomic<bool> HeadWaited{false};  // the run's thread waits for the slot at the head
};

// The files queued and not yet digested, which the walk keeps within the window.
struct OpenWindow {
  int Window = 1;
  std::atomic<int> Count{0};
  std::atomic<std::int64_t> Bytes{0};   // their sizes
  std::atomic<int> Large{0};            // those of ApartSize or more
  std::atomic<bool> RoomWaited{false};  // the run's thread waits for fewer of them
  std::int64_t RoomSize = 0;            // the size of the file it waits to queue (under Lock)
};

// The claim of files by the workers: a worker claims the file at Assigned by moving Assigned past
// it, without Lock; with Lock taken for each, the walk's thread waited for it at one file in
// eight on fifteen CPUs.
struct Claims {
  std::atomic<std::uint64_t> Assigned{0};  // the next slot a worker looks at
  // Files the run's lanes passed on to the workers, in walk order, behind Assigned already.
  Slot* PassedOn[MaxPassedOn] = {};
  std::atomic<int> PassedOnCount{0};     // changed under Lock
  std::atomic<int> Picked{0};            // files a worker has taken and not finished
  std::atomic<bool> PicksHeld{false};    // workers take no file
  std::atomic<bool> PicksWaited{false};  // the run's thread waits for Picked to fall to 0
};

// The workers asleep and how many may be awake.
struct Sleepers {
  std::uint64_t WakeBatch = 8;   // files waiting before a sleeping worker is woken
  std::atomic<int> Sleeping{0};  // changed under Lock
  // Workers that may be awake at once (changed under Lock): a few while they keep up with the
  // walk, one more each time the walk finds the open files full.
  std::atomic<int> AwakeAllowed{0};
  // The workers asleep, the last to sleep on top; each waits on its own condition (under Lock).
  std::unique_ptr<Sleeper*[]> Asleep;
  int AsleepCount = 0;
};

// The pool: its workers and engines, and the four parts above. The atomic counts are looked at
// without Lock, and a worker lowers them without it as it finishes a file; whoever sleeps on them
// asks them again under Lock first (see AwaitDigests and Finished).
struct DigestPool {
  int Workers = 0;
  bool Threaded = false;  // false: the run's own thread digests each file as it is queued
  std::vector<DigestEngine*> Engines;
  std::vector<WorkerThread*> Threads;  // the workers', joined when the pool ends
  bool Ending = false;                 // the run is over: the workers return (under Lock)
  // The worker threads started so far, which the workers read while more are started.
  std::atomic<int> Started{0};
  DigestEngine* RunEngine = nullptr;  // the run's own, for a file only it could open
  // With one or two CPUs the run's own thread digests in these lanes whenever it would wait for a
  // worker, and files stay in them while the walk goes on.
  DigestEngine* RunLanes = nullptr;
  bool WorkersOpen = false;  // the workers open the files (else the walk does)
  SlotRing Ring;
  OpenWindow Open;
  Claims Claim;
  Sleepers Sleep;
  std::mutex Lock;
  std::condition_variable SlotDone;
};

DigestPool* Pool = nullptr;

Slot& At(std::uint64_t n) {
  return *Pool->Ring.Steps[n % Pool->Ring.Count].load(std::memory_order_relaxed);
}

// A slot for the step at Tail: the last one taken back, else a new one. There is always one, for
// fewer than Ring.Count steps are ever out at once (see MakeRoom).
Slot& TailSlot() {
  Slot* slot = nullptr;
  if (Pool->Ring.FreeCount > 0) {
    slot = Pool->Ring.Free[--Pool->Ring.FreeCount];
  } else {
    slot = new (&Pool->Ring.Slots[Pool->Ring.Made++]) Slot;
  }
  Pool->Ring.Steps[Pool->Ring.Tail % Pool->Ring.Count].store(slot, std::memory_order_relaxed);
  return *slot;
}

// Wakes the worker that went to sleep last, if one is asleep; under Lock.
void WakeWorker() {
  if (Pool->Sleep.AsleepCount == 0) return;
  Sleeper* sleeper = Pool->Sleep.Asleep[--Pool->Sleep.AsleepCount];
  sleeper->Woken = true;
  sleeper->Wake.notify_one();
}

void WakeAllWorkers() {
  while (Pool->Sleep.AsleepCount > 0) WakeWorker();
}

// Sleeps until a waker names this worker; under Lock.
void SleepUntilWoken(std::unique_lock<std::mutex>& lock) {
  Sleeper me;
  Pool->Sleep.Asleep[Pool->Sleep.AsleepCount++] = &me;
  me.Wake.wait(lock, [&me] { return me.Woken; });
}

// One line per directory the walk looks into. A mask that holds a NUL (a UTF-16 list file read
// as bytes) names nothing; its line shows each NUL as "?" and never passes the byte on.
void WriteProgressLine(const ShortString& dir) {
  std::string_view rest = dir.View();
  for (std::size_t nul; (nul = rest.find('\0')) != std::string_view::npos;) {
    IoCheck(WriteText(StdOut, rest.substr(0, nul)));
    IoCheck(WriteChar(StdOut, '?'));
    rest.remove_prefix(nul + 1);
  }
  IoCheck(WriteText(StdOut, rest));
  IoCheck(WriteText(StdOut, "..."));
  IoCheck(WriteLineEnd(StdOut));
}

// Whether the slot at n holds a file no worker has taken: not a progress line, nor a file done
// already (whose preparation failed). Only a claim of n that succeeds makes it the claimer's: a
// slot behind Assigned may be filled again meanwhile.
bool UntakenFile(std::uint64_t n) {
  const Slot& slot = At(n);
  return slot.IsFile.load(std::memory_order_relaxed) && !slot.Done.load(std::memory_order_acquire);
}

// Moves Assigned past the slots at the workers' next one that hold no file to take; gives where
// it stands then.
std::uint64_t SkipProgressLines() {
  std::uint64_t n = Pool->Claim.Assigned.load();
  while (n < Pool->Ring.Tail.load() && !UntakenFile(n)) {
    if (Pool->Claim.Assigned.compare_exchange_weak(n, n + 1)) ++n;
  }
  return n;
}

// Whether the file is kept apart: large, and with few others as large.
bool KeptApart(const Slot& slot) {
  return slot.Size >= ApartSize && Pool->Open.Large <= Pool->Workers;
}

// Passes a file the run's lanes claimed on to the workers; false when they have enough passed on
// already, and the lanes keep it.
bool PassOn(Slot& slot) {
  std::lock_guard<std::mutex> lock(Pool->Lock);
  if (Pool->Claim.PassedOnCount == MaxPassedOn) return false;
  Pool->Claim.PassedOn[Pool->Claim.PassedOnCount] = &slot;
  ++Pool->Claim.PassedOnCount;
  WakeWorker();
  return true;
}

// The oldest file passed on to the workers, taken, or null.
Slot* TakePassedOn() {
  if (Pool->Claim.PassedOnCount == 0) return nullptr;
  std::lock_guard<std::mutex> lock(Pool->Lock);
  int count = Pool->Claim.PassedOnCount;
  if (count == 0) return nullptr;
  Slot* slot = Pool->Claim.PassedOn[0];
  for (int i = 1; i < count; ++i) Pool->Claim.PassedOn[i - 1] = Pool->Claim.PassedOn[i];
  Pool->Claim.PassedOnCount = count - 1;
  return slot;
}

// Claims the next file no worker has taken, in walk order, or gives null. The run's own lanes,
// beside a worker, pass a large file kept apart on to the workers and claim the next.
Slot* ClaimFile(bool forRunLanes) {
  for (std::uint64_t n = Pool->Claim.Assigned.load(); n < Pool->Ring.Tail.load();) {
    bool file = UntakenFile(n);
    if (Pool->Claim.Assigned.compare_exchange_weak(n, n + 1)) {
      Slot& slot = At(n);
      ++n;
      if (!file) continue;
      if (forRunLanes && Pool->Started > 0 && KeptApart(slot) && PassOn(slot)) continue;
      return &slot;
    }
  }
  return nullptr;
}

// Whether more workers are awake than may be, with waking more of them awake.
bool TooManyAwake(int waking = 0) {
  return Pool->Started - Pool->Sleep.Sleeping + waking > Pool->Sleep.AwakeAllowed;
}

// Whether a worker may take a file now.
bool FileToTake() {
  return (SkipProgressLines() < Pool->Ring.Tail.load() || Pool->Claim.PassedOnCount > 0) &&
         !Pool->Claim.PicksHeld;
}

// Tells the run's thread, when it waits for the workers to hold no file, that one fewer does.
void WakeIfPicksWaited() {
  if (!Pool->Claim.PicksWaited) return;
  std::lock_guard<std::mutex> lock(Pool->Lock);
  if (Pool->Claim.PicksWaited && Pool->Claim.Picked == 0) Pool->SlotDone.notify_one();
}

// Claims a file for a worker, unless the run's thread holds the workers' picks: one passed on
// first, then, unless onlyPassedOn, the next in walk order. Picked is raised before PicksHeld is
// looked at, and the run's thread sets PicksHeld before it looks at Picked: one of the two sees
// the other.
Slot* Pick(bool forRunLanes, bool onlyPassedOn = false) {
  ++Pool->Claim.Picked;
  if (!Pool->Claim.PicksHeld) {
    Slot* slot = forRunLanes ? nullptr : TakePassedOn();
    if (slot == nullptr && !onlyPassedOn) slot = ClaimFile(forRunLanes);
    if (slot != nullptr) return slot;
  }
  --Pool->Claim.Picked;
  WakeIfPicksWaited();
  return nullptr;
}

// Whether one more file of this size would pass the open files' limits; under Lock.
bool OpenFull(std::int64_t size) {
  return Pool->Open.Count >= Pool->Open.Window ||
         (Pool->Open.Count > 0 && Pool->Open.Bytes + size > MaxBytesInFlight);
}

// Whether a walk that found the open files full may go on: a quarter of the window is free again,
// so that it queues files in batches instead of trading the CPU with a worker for each one; under
// Lock.
bool RoomAgain(std::int64_t size) {
  return Pool->Open.Count <= Pool->Open.Window - Pool->Open.Window / 4 - 1 && !OpenFull(size);
}

// The pool's side of the digest seam: the files in walk order, each result back to its slot.
class PoolSource final : public DigestSource {
 public:
  // The run's own thread never waits for files: it is the one that queues them.
  explicit PoolSource(bool mayWait) : MayWait(mayWait) {}

  // The worker opens each file it takes; a file that cannot be opened is finished at once.
  ByteFile* Next(bool wait, void*& tag) override {
    for (;;) {
      Slot* slot = Take(wait && MayWait, !MayWait);
      if (slot == nullptr) return nullptr;
      if (ByteFile* file = Opened(*slot, tag)) return file;
    }
  }

  // Only a worker's: the run's lanes pass such files on, and take none.
  ByteFile* NextApart(void*& tag) override {
    for (;;) {
      Slot* slot = MayWait ? Pick(false, true) : nullptr;
      if (slot == nullptr) return nullptr;
      if (ByteFile* file = Opened(*slot, tag)) return file;
    }
  }

  bool Waiting() override { return FileToTake(); }

  // A worker's, for the run's own lanes take files only while the walk waits.
  bool KeepApart(void* tag) override { return MayWait && KeptApart(*static_cast<Slot*>(tag)); }

  // Without Lock unless the run's thread waits: the counts first, then Done, after which the
  // slot may be taken back and filled again at once.
  void Finished(void* tag, const DigestResult& result) override {
    auto& slot = *static_cast<Slot*>(tag);
    slot.Result = result;
    Pool->Open.Bytes -= slot.Size;
    if (slot.Size >= ApartSize) --Pool->Open.Large;
    --Pool->Open.Count;
    --Pool->Claim.Picked;
    slot.Done = true;
    if (!Pool->Ring.HeadWaited && !Pool->Open.RoomWaited && !Pool->Claim.PicksWaited) return;
    std::lock_guard<std::mutex> lock(Pool->Lock);
    if ((Pool->Ring.HeadWaited && At(Pool->Ring.Head).Done) ||
        (Pool->Open.RoomWaited && RoomAgain(Pool->Open.RoomSize)) ||
        (Pool->Claim.PicksWaited && Pool->Claim.Picked == 0)) {
      Pool->SlotDone.notify_one();
    }
  }

 private:
  bool MayWait;

  // The file of a slot taken, opened; null when it is done already (it could not be opened, or
  // the large files ahead digested it).
  ByteFile* Opened(Slot& slot, void*& tag) {
    DigestResult result;
    result.Code = OpenPrepared(*slot.Prepared, slot.File);
    if (result.Code == 0 && DigestMadeAhead(slot.File, result.Digest)) {
      result.Code = CloseFile(slot.File);
      Finished(&slot, result);
      return nullptr;
    }
    if (result.Code == 0) {
      tag = &slot;
      return &slot.File;
    }
    result.Unopened = true;
    Finished(&slot, result);
    return nullptr;
  }

  // The next file in walk order that no worker has taken, or null (see Next). A worker sleeps
  // while there is none, or while more are awake than may be. It counts itself sleeping before
  // it looks at Tail again, and the run's thread moves Tail before it counts the sleepers: a
  // file published meanwhile is either seen or wakes it.
  static Slot* Take(bool wait, bool forRunLanes) {
    for (;;) {
      if (!wait || !TooManyAwake()) {
        if (Slot* slot = Pick(forRunLanes)) return slot;
      }
      if (!wait) return nullptr;
      std::unique_lock<std::mutex> lock(Pool->Lock);
      ++Pool->Sleep.Sleeping;
      // Counted asleep itself, it waits while it would be one too many once awake again: asked
      // with itself asleep, a worker one too many went on, found itself too many, and spun.
      while (!Pool->Ending && (!FileToTake() || TooManyAwake(1))) SleepUntilWoken(lock);
      --Pool->Sleep.Sleeping;
      if (Pool->Ending) return nullptr;
    }
  }
};

// Wakes sleeping workers for the files no worker has taken, a round of lanes each, before the
// run's thread waits; under Lock. Waking them all each time the walk waited woke fifteen workers
// for a file or two, who then fought over Lock.
void WakeForWaitingFiles() {
  if (Pool->Sleep.Sleeping == 0 || !FileToTake()) return;
  std::uint64_t waiting = Pool->Ring.Tail - Pool->Claim.Assigned +
                          static_cast<std::uint64_t>(Pool->Claim.PassedOnCount);
  std::uint64_t wanted = (waiting + Md5LaneCount - 1) / Md5LaneCount;
  if (wanted >= static_cast<std::uint64_t>(Pool->Sleep.Sleeping)) {
    WakeAllWorkers();
    return;
  }
  for (std::uint64_t n = 0; n < wanted; ++n) WakeWorker();
}

// Whether the run's own thread digested: one round of its lanes, when it has them.
bool DigestOnRunThread() {
  if (Pool->RunLanes == nullptr) return false;
  PoolSource source(false);
  return StepDigestEngine(*Pool->RunLanes, source);
}

// Waits until ready() holds, digesting on the run's own thread meanwhile where it can, else
// sleeping with waited set, woken by Finished; ready() is asked again under Lock before a sleep.
template <typename Ready>
void AwaitDigests(std::atomic<bool>& waited, Ready ready) {
  for (;;) {
    if (ready()) return;
    if (DigestOnRunThread()) continue;
    std::unique_lock<std::mutex> lock(Pool->Lock);
    WakeForWaitingFiles();
    // Set before ready() is asked again: a worker that finishes after this sees it.
    waited = true;
    Pool->SlotDone.wait(lock, ready);
    waited = false;
    return;
  }
}

// A worker found no handle left for a file: on the run's thread, once every file the workers hold
// is done and closed, the file is opened again, with handles released as the run's own opens have
// them, and digested there.
void OpenOnRunThread(Slot& slot) {
  Pool->Claim.PicksHeld = true;
  AwaitDigests(Pool->Claim.PicksWaited, [] { return Pool->Claim.Picked == 0; });
  slot.Result = DigestResult();
  int code = ReopenPrepared(*slot.Prepared, slot.Text, slot.File);
  if (code == ErrTooManyOpenFiles) {
    // Still none: the handles kept for the files queued after this one come back too, as a run
    // with one worker would not hold them, and those files are opened by name in their turn.
    for (std::uint64_t n = Pool->Claim.Assigned; n < Pool->Ring.Tail; ++n) {
      if (At(n).IsFile) GiveBackPreparedHandle(*At(n).Prepared);
    }
    {
      std::lock_guard<std::mutex> lock(Pool->Lock);
      for (int i = 0; i < Pool->Claim.PassedOnCount; ++i) {
        GiveBackPreparedHandle(*Pool->Claim.PassedOn[i]->Prepared);
      }
    }
    code = ReopenPrepared(*slot.Prepared, slot.Text, slot.File);
  }
  if (code == 0) {
    slot.Result = DigestOpenFile(*Pool->RunEngine, slot.File);
  } else {
    slot.Result.Code = code;
    slot.Result.Unopened = true;
  }
  {
    std::lock_guard<std::mutex> lock(Pool->Lock);
    Pool->Claim.PicksHeld = false;
    WakeAllWorkers();
  }
}

// Takes back a file's slot: its entry, or the count of files that could not be opened, or the
// stop for a failure the run cannot go on from.
void RetireFile(Slot& slot) {
  if (slot.Result.Unopened && slot.Result.Code == ErrTooManyOpenFiles && Pool->Threaded &&
      slot.Prepared != nullptr) {
    OpenOnRunThread(slot);
  }
  FreePreparedOpen(slot.Prepared);
  slot.Prepared = nullptr;
  if (slot.Result.Unopened && !RunCannotGoOn(slot.Result.Code)) {
    ++UnopenedFiles;
  } else if (slot.Result.Code != 0) {
    IoErrorStop(slot.Result.Code);
  } else {
    Append(FileList, NewFileEntry(slot.Result.Digest, slot.Text));
  }
}

// A worker: digests the files nobody has taken yet, in walk order, until the pool ends.
void WorkerLoop(void* engine) {
  PoolSource source(true);
  RunDigestEngine(*static_cast<DigestEngine*>(engine), source);
}

// Takes the oldest slot back, waiting for its digest: writes its line, or appends its entry, or
// ends the run for its failure. The stops' own drain never runs inside this.
void RetireOldest() {
  Slot& slot = At(Pool->Ring.Head);
  AwaitDigests(Pool->Ring.HeadWaited, [&] { return slot.Done.load(); });
  ++Pool->Ring.Head;
  // Only progress lines can lie between the workers' next file and the head: they skip them.
  // Assigned passes the head before its slot can be filled again.
  std::uint64_t assigned = Pool->Claim.Assigned.load();
  while (assigned < Pool->Ring.Head &&
         !Pool->Claim.Assigned.compare_exchange_weak(assigned, Pool->Ring.Head)) {
  }
  Pool->Ring.Retiring = true;
  ReportWalkPlace(slot.Place);
  if (slot.IsFile) {
    RetireFile(slot);
  } else {
    WriteProgressLine(slot.Text);
  }
  ReportWalkPlace(nullptr);
  DropWalkPlace(slot.Place);
  slot.Place = nullptr;
  Pool->Ring.Free[Pool->Ring.FreeCount++] = &slot;
  Pool->Ring.Retiring = false;
}

// Takes back the slots at the head whose work is done, without waiting.
void RetireDone() {
  while (Pool->Ring.Head != Pool->Ring.Tail &&
         At(Pool->Ring.Head).Done.load(std::memory_order_acquire)) {
    RetireOldest();
  }
}

// Makes room for one more slot: a free slot, and for a file, room among the open files, which
// the workers make as they finish theirs, in any order.
void MakeRoom(bool isFile, std::int64_t size) {
  RetireDone();
  for (;;) {
    if (Pool->Ring.Tail - Pool->Ring.Head >= Pool->Ring.Count) {
      RetireOldest();
      continue;
    }
    if (!isFile || !OpenFull(size)) return;
    {
      std::lock_guard<std::mutex> lock(Pool->Lock);
      Pool->Open.RoomSize = size;
      // The workers awake do not keep up (the files are large, or the reads wait for a disk):
      // one more may be from now on.
      if (Pool->Sleep.AwakeAllowed < static_cast<int>(Pool->Engines.size())) {
        ++Pool->Sleep.AwakeAllowed;
        WakeWorker();
      }
    }
    AwaitDigests(Pool->Open.RoomWaited, [&] { return RoomAgain(size); });
    RetireDone();
  }
}

// Puts a filled slot into the window, waking a worker when enough work waits. Lock is taken only
// to wake one, so that a worker that counted itself sleeping is waiting when it is told.
void Publish(bool isFile, std::int64_t size) {
  if (isFile) {
    ++Pool->Open.Count;
    Pool->Open.Bytes += size;
    if (size >= ApartSize) ++Pool->Open.Large;
  }
  std::uint64_t tail = Pool->Ring.Tail.load(std::memory_order_relaxed) + 1;
  Pool->Ring.Tail.store(tail);
  int sleeping = Pool->Sleep.Sleeping;
  if (!isFile || sleeping == 0) return;
  // One more worker is woken only when the awake ones hold a round of lanes each unstarted.
  int awake = Pool->Started - sleeping;
  std::uint64_t batch = std::max<std::uint64_t>(Pool->Sleep.WakeBatch,
                                                Md5LaneCount * static_cast<std::uint64_t>(awake));
  if (awake >= Pool->Sleep.AwakeAllowed ||
      (tail - Pool->Claim.Assigned < batch && size < WakeSize)) {
    return;
  }
  std::lock_guard<std::mutex> lock(Pool->Lock);
  WakeWorker();
}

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

void StartDigests(int workers) {
  if (Pool != nullptr) return;
  Pool = new DigestPool;
  int wanted = workers > 0 ? workers : UsableCpuCount();
  // One worker digests each file on the run's own thread as the walk meets it, unless it digests
  // many files at once in lanes, which it can only do with files queued ahead of it.
  bool threaded = wanted > 1 || LanesInUse();
  // The slots come first: the workers take what memory they find, and the slots cannot be done
  // without.
  Pool->Ring.Count = threaded ? MaxSlots : 1;
  Pool->Ring.Slots = static_cast<Slot*>(AllocBlock(sizeof(Slot) * Pool->Ring.Count));
  Pool->Ring.Steps.reset(new std::atomic<Slot*>[Pool->Ring.Count]);
  Pool->Ring.Free.reset(new Slot*[Pool->Ring.Count]);
  Pool->Sleep.Asleep.reset(new Sleeper*[static_cast<std::size_t>(std::max(wanted, 1))]);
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
  } else {
    Pool->Workers = 1;
    Pool->Engines.push_back(NewDigestEngine());
  }
  SetStopHook(DrainBeforeStop);
  SetHandleRelief(ReliefFilesInFlight, ReleaseHandles);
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
  // Large files are digested ahead beside them, on a thread per four workers, one or two: a file
  // of 76 MB takes a tenth of a second alone, which the workers cannot share. With one thread
  // /usr/lib (5.2 GB, many large libraries) took 1.8 s against 1.5 s.
  if (ahead) {
    SetLargeFilesAhead(std::clamp(Pool->Workers / 4, 1, 2),
                       std::max<std::int64_t>(LargeAheadSize, Settings.MinSize), Settings.MaxSize);
  }
}

bool WorkersOpenFiles() {
  return Pool != nullptr && Pool->WorkersOpen;
}

void QueueProgressLine(const ShortString& dir) {
  if (Pool == nullptr) StartDigests(1);
  WalkPlace* place = UseWalkPlace(StepKind::Progress);
  if (Pool->Ring.Head == Pool->Ring.Tail) {
    ReportWalkPlace(place);
    WriteProgressLine(dir);
    ReportWalkPlace(nullptr);
    DropWalkPlace(place);
    return;
  }
  MakeRoom(false, 0);
  Slot& slot = TailSlot();
  slot.IsFile = false;
  slot.Text = dir;
  slot.Place = place;
  slot.Done = true;
  Publish(false, 0);
}

void QueueFile(PreparedOpen* file, int prepareCode, std::string_view path, std::int64_t size) {
  if (Pool == nullptr) StartDigests(1);
  // One call for every way, so that a stop for the file names the same place in each.
  WalkPlace* place = UseWalkPlace(StepKind::File);
  if (!Pool->Threaded || prepareCode != 0) {
    // Digested here and now, exactly as the walk meets it, or failed already.
    if (Pool->Threaded) MakeRoom(false, 0);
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
    Publish(false, 0);
    if (Pool->Threaded) return RetireDone();
    RetireOldest();
    return;
  }
  MakeRoom(true, size);
  Slot& slot = TailSlot();
  slot.IsFile = true;
  slot.Text = path;
  slot.Place = place;
  slot.Prepared = file;
  slot.File = ByteFile();
  slot.Size = size;
  slot.Done = false;
  Publish(true, size);
  RetireDone();
}

void FinishDigests() {
  if (Pool == nullptr) return;
  while (Pool->Ring.Head != Pool->Ring.Tail) RetireOldest();
}

void EndDigests() {
  if (Pool == nullptr) return;
  FinishDigests();
  EndThreadsAhead();
  {
    std::lock_guard<std::mutex> lock(Pool->Lock);
    Pool->Ending = true;
    WakeAllWorkers();
  }
  for (WorkerThread* thread : Pool->Threads) JoinWorkerThread(thread);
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
