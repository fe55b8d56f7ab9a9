// The sleep and wake of the digest pool's workers: each sleeps on a condition of its own and is
// woken by name, the last to sleep first (see pool.h).
#include <cstdint>
#include <mutex>

#include "scan/md5_lanes.h"
#include "scan/pool.h"

namespace pool {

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

}  // namespace pool
