// The host calls the platform makes, through one table, so that tests can make any of them fail
// on purpose and check the stop that follows. Only platform/ and the tests include this header.
#pragma once

#include <dirent.h>
#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct SystemCalls {
  int (*Open)(const char* path, int flags, mode_t mode);
  int (*OpenAt)(int dirFd, const char* name, int flags, mode_t mode);
  ssize_t (*Read)(int fd, void* buffer, std::size_t n);
  ssize_t (*Write)(int fd, const void* buffer, std::size_t n);
  int (*Close)(int fd);
  void* (*Malloc)(std::size_t size);
  dirent* (*ReadDir)(DIR* dir);
  int (*CreateThread)(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                      void* arg);
  // The calls that change names and share extents, for twinlyst-paths' acts.
  int (*LinkAt)(int fromDirFd, const char* from, int toDirFd, const char* to, int flags);
  // renameat2: flags 0, RENAME_NOREPLACE or RENAME_EXCHANGE.
  int (*RenameAt)(int fromDirFd, const char* from, int toDirFd, const char* to, unsigned flags);
  int (*UnlinkAt)(int dirFd, const char* name, int flags);
  int (*Ioctl)(int fd, unsigned long request, void* arg);
  // openat2: a path below dirFd resolved by the host's rules in resolve (RESOLVE_*), for the
  // directories and files below the top of a mask that the large files' look opens.
  int (*OpenBeneath)(int dirFd, const char* path, int flags, std::uint64_t resolve);
  // fcntl F_SETLEASE and F_GETLEASE: the write lease that tells a copy another program holds
  // open, and whether another open is breaking it.
  int (*SetLease)(int fd, int type);
  int (*GetLease)(int fd);
};

// The table in use; starts with the real host calls.
extern SystemCalls Sys;
// The real host calls, for tests that put the table back.
extern const SystemCalls HostCalls;

// Maps a host errno value to the DOS error code; ENOENT maps to 2 (the caller that knows a
// directory on the way is missing gives 3 itself).
int MapHostError(int hostError);

// Sys.OpenAt, tried again after each round of handle relief that released some when there were
// none left.
int OpenAtRelieved(int dirFd, const char* name, int flags, mode_t mode);
