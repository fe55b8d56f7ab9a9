// The ordered ring of the digest pool and its retirement: the walk's steps go in at Tail and are
// taken back at Head, in walk order (see pool.h).
#include <cstdint>
#include <mutex>
#include <new>

#include "app/hints.h"
#include "report/file_entry.h"
#include "scan/md5_lanes.h"
#include "scan/pool.h"
#include "scan/scan.h"

namespace pool {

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

namespace {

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
    HintUnreadFile(slot.Text, slot.Result.Code);
  } else if (slot.Result.Code != 0) {
    IoErrorStop(slot.Result.Code);
  } else {
    Append(FileList, NewFileEntry(slot.Result.Digest, slot.Text));
  }
}

}  // namespace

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
  std::deque<std::pair<std::uint64_t, std::string>>& hints = Pool->Ring.Hints;
  while (!hints.empty() && hints.front().first <= Pool->Ring.Head) {
    WriteHint(hints.front().second);
    hints.pop_front();
  }
}

// Takes back the slots at the head whose work is done, without waiting.
void RetireDone() {
  while (Pool->Ring.Head != Pool->Ring.Tail &&
         At(Pool->Ring.Head).Done.load(std::memory_order_acquire)) {
    RetireOldest();
  }
}

// Makes room for one more slot: a free slot, and for the workers' file, room among the open files,
// which the workers make as they finish theirs, in any order.
void MakeRoom(StepFor step) {
  RetireDone();
  for (;;) {
    if (Pool->Ring.Tail - Pool->Ring.Head >= Pool->Ring.Count) {
      RetireOldest();
      continue;
    }
    if (step != StepFor::Workers || !OpenFull()) return;
    {
      std::lock_guard<std::mutex> lock(Pool->Lock);
      // The workers awake do not keep up (the files are large, or the reads wait for a disk):
      // one more may be from now on.
      if (Pool->Sleep.AwakeAllowed < static_cast<int>(Pool->Engines.size())) {
        ++Pool->Sleep.AwakeAllowed;
        WakeWorker();
      }
    }
    AwaitDigests(Pool->Open.RoomWaited, [] { return RoomAgain(); });
    RetireDone();
  }
}

// Puts a filled slot into the window, waking a worker when enough work waits. Lock is taken only
// to wake one, so that a worker that counted itself sleeping is waiting when it is told.
void Publish(StepFor step, std::int64_t size) {
  bool forWorkers = step == StepFor::Workers;
  if (forWorkers) {
    ++Pool->Open.Count;
    if (size >= ApartSize) ++Pool->Open.Large;
  }
  std::uint64_t tail = Pool->Ring.Tail.load(std::memory_order_relaxed) + 1;
  Pool->Ring.Tail.store(tail);
  int sleeping = Pool->Sleep.Sleeping;
  if (!forWorkers || sleeping == 0) return;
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

}  // namespace pool
