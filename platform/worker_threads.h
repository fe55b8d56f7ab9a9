// Sets of the platform's own threads, started together and ended together: the read-ahead's and
// the large files' ahead. platform/ only.
#pragma once

#include <mutex>

#include "platform/platform.h"

// Starts up to wanted threads that run body (arg), into threads; gives how many the host allowed.
int StartWorkerThreads(int wanted, void (*body)(void*), void* arg, WorkerThread** threads);
// Joins count threads StartWorkerThreads started.
void JoinWorkerThreads(WorkerThread* const* threads, int count);

// Tells a set of threads to end, ending set under the lock they share and every condition they
// wait on notified, and joins them.
template <typename... Conditions>
void EndWorkerThreads(std::mutex& lock, bool& ending, WorkerThread* const* threads, int count,
                      Conditions&... conditions) {
  {
    std::lock_guard<std::mutex> hold(lock);
    ending = true;
    (conditions.notify_all(), ...);
  }
  JoinWorkerThreads(threads, count);
}
