// The claim of files by the digest pool's workers: in walk order, without the pool's lock, and
// the files the run's own lanes pass on to them (see pool.h).
#include <cstdint>
#include <mutex>

#include "scan/digest_engine.h"
#include "scan/large_files.h"
#include "scan/pool.h"

namespace pool {

namespace {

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

}  // namespace

// Whether a worker may take a file now.
bool FileToTake() {
  return (SkipProgressLines() < Pool->Ring.Tail.load() || Pool->Claim.PassedOnCount > 0) &&
         !Pool->Claim.PicksHeld;
}

namespace {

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

// The pool's side of the digest seam: the files in walk order, each result back to its slot.
class PoolSource final : public DigestSource {
 public:
  // The run's own thread never waits for files: it is the one that queues them. A worker's
  // engine digests the large files found ahead too.
  explicit PoolSource(DigestEngine* worker) : Worker(worker) {}

  // The worker opens each file it takes; a file that cannot be opened is finished at once. With
  // its lanes empty it first digests a large file found ahead, kept apart, as one stream.
  ByteFile* Next(bool wait, void*& tag) override {
    bool waits = wait && Worker != nullptr;
    for (;;) {
      if (waits && DigestLargeFileAhead(*Worker, FileToTake())) continue;
      Slot* slot = Take(waits, Worker == nullptr);
      if (slot != nullptr) {
        if (ByteFile* file = Opened(*slot, tag)) return file;
      } else if (!waits || !LargeFileToTake(FileToTake())) {
        return nullptr;
      }
    }
  }

  // Only a worker's: the run's lanes pass such files on, and take none.
  ByteFile* NextApart(void*& tag) override {
    for (;;) {
      Slot* slot = Worker != nullptr ? Pick(false, true) : nullptr;
      if (slot == nullptr) return nullptr;
      if (ByteFile* file = Opened(*slot, tag)) return file;
    }
  }

  bool Waiting() override { return FileToTake(); }

  // A worker's, for the run's own lanes take files only while the walk waits.
  bool KeepApart(void* tag) override {
    return Worker != nullptr && KeptApart(*static_cast<Slot*>(tag));
  }

  // Without Lock unless the run's thread waits: the counts first, then Done, after which the
  // slot may be taken back and filled again at once.
  void Finished(void* tag, const DigestResult& result) override {
    auto& slot = *static_cast<Slot*>(tag);
    slot.Result = result;
    if (slot.Size >= ApartSize) --Pool->Open.Large;
    --Pool->Open.Count;
    --Pool->Claim.Picked;
    slot.Done = true;
    if (!Pool->Ring.HeadWaited && !Pool->Open.RoomWaited && !Pool->Claim.PicksWaited) return;
    std::lock_guard<std::mutex> lock(Pool->Lock);
    if ((Pool->Ring.HeadWaited && At(Pool->Ring.Head).Done) ||
        (Pool->Open.RoomWaited && RoomAgain()) ||
        (Pool->Claim.PicksWaited && Pool->Claim.Picked == 0)) {
      Pool->SlotDone.notify_one();
    }
  }

 private:
  DigestEngine* Worker;  // null: the run's own thread, which may not wait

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
  // while there is none, or while more are awake than may be, unless a large file found ahead
  // waits (then it gives null). It counts itself sleeping before it looks at Tail again, and the
  // run's thread moves Tail before it counts the sleepers: a file published meanwhile is either
  // seen or wakes it; a large file found meanwhile is either seen or wakes it (WakeForLargeFiles).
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
      while (!Pool->Ending && !LargeFileToTake(FileToTake()) &&
             (!FileToTake() || TooManyAwake(1))) {
        SleepUntilWoken(lock);
      }
      --Pool->Sleep.Sleeping;
      if (Pool->Ending || LargeFileToTake(FileToTake())) return nullptr;
    }
  }
};

}  // namespace

// Whether the run's own thread digested: one round of its lanes, when it has them.
bool DigestOnRunThread() {
  if (Pool->RunLanes == nullptr) return false;
  PoolSource source(nullptr);
  return StepDigestEngine(*Pool->RunLanes, source);
}

// A worker: digests the files nobody has taken yet, in walk order, until the pool ends.
void WorkerLoop(void* engine) {
  PoolSource source(static_cast<DigestEngine*>(engine));
  RunDigestEngine(*static_cast<DigestEngine*>(engine), source);
}

void WakeForLargeFiles(int count) {
  std::lock_guard<std::mutex> lock(Pool->Lock);
  for (int i = 0; i < count; ++i) WakeWorker();
}

}  // namespace pool
