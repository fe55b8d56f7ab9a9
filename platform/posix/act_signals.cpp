// The signals around the acts, and whether standard output can still be written.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/syscalls.h"

namespace {

constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t Signalled = 0;

void NoteStop(int signal) {
  Signalled = signal;
}

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : StopSignals) sigaddset(&set, s);
  return set;
}

}  // namespace

// A broken pipe is a failed write, seen and named. A lease the acts hold is broken by another
// open with SIGIO, whose default would end the run: the open just waits for the act to end.
void PrepareActSignals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGIO, SIG_IGN);
  struct sigaction note = {};
  note.sa_handler = NoteStop;
  sigemptyset(&note.sa_mask);
  note.sa_flags = SA_RESTART;
  for (int s : StopSignals) sigaction(s, &note, nullptr);
}

void HoldActSignals() {
  sigset_t set = StopSet();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void ReleaseActSignals() {
  sigset_t set = StopSet();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

bool StopSignalled() {
  return Signalled != 0;
}

void EndByStopSignal() {
  int s = Signalled != 0 ? Signalled : SIGTERM;
  signal(s, SIG_DFL);
  ReleaseActSignals();
  raise(s);
  _exit(128 + s);
}

// A write of no bytes meets a closed or read-only descriptor and a full device; a pipe whose
// reader has gone accepts it, and only poll tells.
int ProbeStandardOutput() {
  if (write(STDOUT_FILENO, "", 0) < 0) {
    return errno == EBADF ? ErrOutputClosed : errno == EPIPE ? ErrBrokenPipe : MapHostError(errno);
  }
  pollfd out = {STDOUT_FILENO, POLLOUT, 0};
  if (poll(&out, 1, 0) < 0) return 0;
  if ((out.revents & POLLNVAL) != 0) return ErrOutputClosed;
  if ((out.revents & POLLERR) != 0) return ErrBrokenPipe;
  return 0;
}
