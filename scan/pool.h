// The digest pool's parts, shared by its files: the ordered ring and its retirement
// (pool_ring.cpp), the claim of files by the workers (pool_claim.cpp), their sleep and wake
// (pool_sleep.cpp), and the pool's start and end with the walk's side (pipeline.cpp). scan/ only.
//
// The design. The walk, on the run's own thread, cuts its output into steps: a progress line, or
// a file to digest. Step n lives in a slot of a ring (Ring.Steps[n % Ring.Count]); the walk fills
// the slot at Tail and then moves Tail past it, and it alone moves Head, the oldest step not yet
// taken back. The workers take files from the ring in walk order, claiming the one at
// Claim.Assigned by moving Assigned past it, and digest them in any order; whoever finishes a file
// sets its Result and then its Done. The run's thread takes the steps back strictly in walk order
// at Head, waiting for a file's Done: it writes a progress line, appends a file's entry to
// FileList, counts a file that could not be opened, or ends the run for a failure, so every byte
// a run writes and its status are what one worker would give, whatever the number of workers.
//
// What may run ahead: the walk runs ahead of what is taken back by at most Ring.Count steps
// (MaxSlots), and by at most Open.Window files queued and not yet digested; the workers run ahead
// of Head as far as the walk has queued. What is taken back in order: everything a run writes or
// counts, and a stop, which first takes back every step before the failing one (DrainBeforeStop). A
// file no worker could open for want of handles is opened again by the run's own thread in its
// place (OpenOnRunThread), once no worker holds a file.
//
// The handshakes, each between a flag or count set on one side before the other side asks it:
// - the hand-over: the slot is filled before Tail moves past it, and a claim of n succeeds only by
//   moving Assigned from n while n < Tail, so a worker never sees a slot half filled; a slot
//   behind Assigned may be filled again meanwhile, so only a claim that succeeds is the claimer's;
// - the finish: Result before Done (release), Done before the run's thread reads Result
//   (acquire); after Done the slot is the run's, and it may be given out again at once;
// - the waits of the run's thread (Ring.HeadWaited, Open.RoomWaited, Claim.PicksWaited): set under
//   Lock before it asks its condition again and sleeps on SlotDone; a worker that finishes a file
//   looks at them after Done and takes Lock to wake it only when one is set;
// - the sleep of a worker: it counts itself in Sleep.Sleeping under Lock before it asks for a file
//   again, and the walk moves Tail before it counts the sleepers: a file published meanwhile is
//   either seen or wakes it. Each sleeper waits on a condition of its own and is woken by name,
//   the last to sleep first;
// - the picks: a worker raises Claim.Picked before it looks at PicksHeld, and the run's thread
//   sets PicksHeld before it looks at Picked, so one of the two always sees the other.
//
// Files kept apart: a large file streams through its worker's buffers and gives the lanes
// nothing to share, so it is digested apart from the small files. The run's own lanes (one or
// two CPUs) pass such a file on to a worker (Claim.PassedOn); from three workers on the large
// files below each mask are also found ahead of the walk (large_files.h), and a worker whose lanes
// are empty digests the largest one waiting as one stream before it claims the next file of the
// walk, so that each has a worker of its own while workers are free. Its sleep asks for one too
// (LargeFileToTake), and a look that finds files wakes as many workers (WakeForLargeFiles); the
// worker that opens the walk's own slot of such a file takes that digest (DigestMadeAhead), only
// while the file is still the one read.
//
// Why each limit is what it is stands beside it below.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "scan/digest_engine.h"
#include "scan/walk_place.h"

namespace pool {

// Most files open at once (queued, not yet digested): the walk runs no further ahead of the
// workers than that. Their bytes are not bounded: a file queued holds a descriptor at most, and a
// worker reads it through its own buffers only once it has claimed it. Held to 256 MiB, files of
// 1 to 4 MiB filled fewer than half of fifteen workers' lanes: 0.19 s against 0.13 s.
constexpr int MaxWindow = 512;
constexpr int FilesPerWorker = 32;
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
  // Hints the walk gave while steps before them were in flight, each with the step it follows
  // (the Tail when it was given): written once that step is taken back, as one worker would.
  std::deque<std::pair<std::uint64_t, std::string>> Hints;  // the run's thread's
};

// The files queued and not yet digested, which the walk keeps within the window.
struct OpenWindow {
  int Window = 1;
  std::atomic<int> Count{0};
  std::atomic<int> Large{0};            // those of ApartSize or more
  std::atomic<bool> RoomWaited{false};  // the run's thread waits for fewer of them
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
  // Where the workers open the files, whether the walk opens the next one as it sees it (the
  // run's thread's): with the run's lanes beside one worker, only while the worker has files
  // enough waiting.
  bool WalkOpens = false;
  SlotRing Ring;
  OpenWindow Open;
  Claims Claim;
  Sleepers Sleep;
  std::mutex Lock;
  std::condition_variable SlotDone;
};

// The pool of the run, from StartDigests to EndDigests; null outside them.
extern DigestPool* Pool;

// The slot of step n.
inline Slot& At(std::uint64_t n) {
  return *Pool->Ring.Steps[n % Pool->Ring.Count].load(std::memory_order_relaxed);
}

// Whether the slot at n holds a file no worker has taken: not a progress line, nor a file done
// already (whose preparation failed). Only a claim of n that succeeds makes it the claimer's: a
// slot behind Assigned may be filled again meanwhile.
inline bool UntakenFile(std::uint64_t n) {
  const Slot& slot = At(n);
  return slot.IsFile.load(std::memory_order_relaxed) && !slot.Done.load(std::memory_order_acquire);
}

// Whether more workers are awake than may be, with waking more of them awake.
inline bool TooManyAwake(int waking = 0) {
  return Pool->Started - Pool->Sleep.Sleeping + waking > Pool->Sleep.AwakeAllowed;
}

// Whether one more file would pass the open files' limit; under Lock.
inline bool OpenFull() {
  return Pool->Open.Count >= Pool->Open.Window;
}

// Whether a walk that found the open files full may go on: a quarter of the window is free again,
// so that it queues files in batches instead of trading the CPU with a worker for each one; under
// Lock.
inline bool RoomAgain() {
  return Pool->Open.Count <= Pool->Open.Window - Pool->Open.Window / 4 - 1;
}

// The ring (pool_ring.cpp).
Slot& TailSlot();
void WriteProgressLine(const ShortString& dir);
void RetireOldest();
void RetireDone();
// What a step asks of the workers: nothing (a progress line, or a file digested or failed
// already, which is only to be taken back in its place), or a file to open and digest, which
// counts among the open files.
enum class StepFor { TakingBack, Workers };
void MakeRoom(StepFor step);
void Publish(StepFor step, std::int64_t size);

// The claim (pool_claim.cpp).
bool FileToTake();
bool DigestOnRunThread();
void WorkerLoop(void* engine);
// Wakes as many sleeping workers as large files were found ahead (large_files.h).
void WakeForLargeFiles(int count);

// Sleep and wake (pool_sleep.cpp).
void WakeWorker();
void WakeAllWorkers();
void SleepUntilWoken(std::unique_lock<std::mutex>& lock);
void WakeForWaitingFiles();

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

}  // namespace pool
