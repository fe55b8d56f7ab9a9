// The threads the platform starts for itself, in sets, the same on both hosts.
#include "platform/platform.h"

int StartWorkerThreads(int wanted, void (*body)(void*), void* arg, WorkerThread** threads) {
  int started = 0;
  while (started < wanted) {
    WorkerThread* thread = StartWorkerThread(body, arg);
    if (thread == nullptr) break;
    threads[started++] = thread;
  }
  return started;
}

void JoinWorkerThreads(WorkerThread* const* threads, int count) {
  for (int i = 0; i < count; ++i) JoinWorkerThread(threads[i]);
}
