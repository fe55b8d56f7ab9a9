// Large files digested ahead of the walk. A walk goes depth first, so a large file deep in the
// order (a package list of 76 MB near the end of /usr/share) is reached late and then digested
// alone while every other worker idles. Threads of the platform's look through the tree below
// the top of each mask breadth first, with the walk's pattern and attributes, and digest the
// large files they find, largest first; the run's own open of such a file takes the digest when
// the file is still the one that was read (device, inode, size, modification and change times,
// the same before and after the read), and reads it itself otherwise.
//
// What runs here only reads: nothing allocates through operator new or AllocBlock, stops the run
// or writes, and every failure drops what it met, which the walk then meets in its own place.
// Links are never followed (the host resolves each path below the mask's directory with no link
// on the way), kernel file systems are not entered, and only regular files are read.
#include "platform/posix/large_ahead.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/ahead/read_ahead.h"
#include "platform/host_io.h"
#include "platform/platform.h"
#include "platform/posix/dir_listing.h"
#include "platform/posix/syscalls.h"
#include "platform/worker_threads.h"

namespace {

// Masks looked through at once (each holds its directory's descriptor while it is).
constexpr int MaxRoots = 4;
// Large files known at once, and bytes of the directories waiting to be looked through: beyond
// them the walk digests what it finds as it always has.
constexpr int MaxFiles = 1024;
constexpr std::size_t MaxPendingBytes = std::size_t{1} << 20;
constexpr std::size_t ReadSize = std::size_t{256} << 10;
constexpr ListingLimits Limits = {256 * 1024, std::size_t{32} << 20};
constexpr std::uint64_t NoLinks = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
// A directory this long, read whole here, is offered to the read-ahead with its descriptor, in
// place of being read again there: the read-ahead reaches a directory only shortly before the
// walk does, and /usr/share/man/man1 (18,000 entries, 30 ms to read on four threads) is met 11 ms
// after its parent is read, while this breadth-first look has read it long before.
constexpr std::uint32_t OfferedEntries = 2048;

struct Root {
  int Fd = -1;
  int WalkFd = -1;                 // the walk's own search there, while it is open
  std::atomic<bool> Ended{false};  // the walk has closed that search: nothing more is done below it
  int Uses = 0;  // directories waiting and files found below it, not yet done with
  std::size_t DosLength = 0;
  std::uint8_t Attrs = 0;
  std::uint8_t PatternLength = 0;
  char Pattern[ShortString::MaxLength + 1] = {};
};

struct FoundFile {
  // Found: waiting for a thread; Reading: being digested; Done: the digest is good for the file
  // as it was; Dropped: none will be made (failed, changed, or the walk reads it itself).
  enum class Stage : std::uint8_t { Found, Reading, Done, Dropped } At = Stage::Found;
  int RootIndex = 0;
  char* Path = nullptr;  // below the root, while Found or Reading
  dev_t Device = 0;
  ino_t Inode = 0;
  std::int64_t Size = 0;
  timespec Modified = {};
  timespec Changed = {};
  unsigned char Digest[16] = {};
};

// Most threads looking ahead for large files.
constexpr int MaxScoutThreads = 4;

struct LargeFileScout {
  std::mutex Lock;
  std::condition_variable WorkReady;  // a directory to look through or a file to digest
  std::condition_variable Changed;    // a digest made or dropped, a thread out of its job
  bool Stopped = false;
  bool Ending = false;  // the run is over: the threads return
  WorkerThread* Threads[MaxScoutThreads] = {};
  int ThreadCount = 0;
  std::atomic<bool> Cancelled{false};
  int Busy = 0;  // threads inside a job, which may hold descriptors
  std::int64_t MinSize = 0;
  std::int64_t MaxSize = 0;
  Root Roots[MaxRoots];
  // Directories waiting, breadth first: a root's index byte, then its path below the root and a
  // NUL; read from PendingHead, appended at PendingTail.
  char* Pending = nullptr;
  std::size_t PendingHead = 0;
  std::size_t PendingTail = 0;
  FoundFile Files[MaxFiles];
  int FileCount = 0;
  int Digested = 0;
};

LargeFileScout* Scout = nullptr;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether st is still the file a record was made of.
bool StillTheFile(const FoundFile& file, const struct stat& st) {
  return st.st_dev == file.Device && st.st_ino == file.Inode && st.st_size == file.Size &&
         SameTime(st.st_mtim, file.Modified) && SameTime(st.st_ctim, file.Changed);
}

FoundFile* RecordOf(dev_t device, ino_t inode) {
  for (int i = 0; i < Scout->FileCount; ++i) {
    FoundFile& file = Scout->Files[i];
    if (file.Device == device && file.Inode == inode) return &file;
  }
  return nullptr;
}

// One use of a root less; the last closes its directory. Under the lock.
void Unuse(int rootIndex) {
  Root& root = Scout->Roots[rootIndex];
  if (--root.Uses > 0 || root.Fd < 0) return;
  Sys.Close(root.Fd);
  root.Fd = -1;
}

// Ends a record's claim on its path and its root, once it is done or dropped. Under the lock.
void Settle(FoundFile& file, FoundFile::Stage at) {
  if (file.At == FoundFile::Stage::Found || file.At == FoundFile::Stage::Reading) {
    std::free(file.Path);
    file.Path = nullptr;
    Unuse(file.RootIndex);
  }
  file.At = at;
}

void Drop(FoundFile& file) {
  Settle(file, FoundFile::Stage::Dropped);
}

// Queues a directory below a root to be looked through; dropped when there is no room. Under the
// lock.
void QueueDirectory(int rootIndex, const char* path, std::size_t length) {
  LargeFileScout& s = *Scout;
  if (s.Pending == nullptr) {
    s.Pending = static_cast<char*>(HostAllocate(MaxPendingBytes));
    if (s.Pending == nullptr) return;
  }
  std::size_t need = length + 2;
  if (s.PendingTail + need > MaxPendingBytes && s.PendingHead > 0) {
    std::memmove(s.Pending, s.Pending + s.PendingHead, s.PendingTail - s.PendingHead);
    s.PendingTail -= s.PendingHead;
    s.PendingHead = 0;
  }
  if (s.PendingTail + need > MaxPendingBytes) return;
  s.Pending[s.PendingTail] = static_cast<char>(rootIndex);
  std::memcpy(s.Pending + s.PendingTail + 1, path, length);
  s.Pending[s.PendingTail + 1 + length] = '\0';
  s.PendingTail += need;
  ++s.Roots[rootIndex].Uses;
  s.WorkReady.notify_one();
}

// The largest file found and not yet taken by a thread, or null. Under the lock.
FoundFile* LargestFound() {
  FoundFile* largest = nullptr;
  for (int i = 0; i < Scout->FileCount; ++i) {
    FoundFile& file = Scout->Files[i];
    if (file.At == FoundFile::Stage::Found && (largest == nullptr || file.Size > largest->Size)) {
      largest = &file;
    }
  }
  return largest;
}

// Digests the file a record names, if it is still a regular file of the size found and does not
// change while it is read. Outside the lock; file.Path is this thread's while it reads.
bool DigestFound(FoundFile& file, int rootFd, unsigned char* buffer, Md5Stream& md5) {
  int fd = Sys.OpenBeneath(rootFd, file.Path,
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, NoLinks);
  if (fd < 0) return false;
  struct stat before;
  bool good = fstat(fd, &before) == 0 && S_ISREG(before.st_mode) && before.st_dev == file.Device &&
              before.st_ino == file.Inode && Md5Start(md5) == 0;
  std::int64_t total = 0;
  const std::atomic<bool>& ended = Scout->Roots[file.RootIndex].Ended;
  while (good) {
    if (Scout->Cancelled.load(std::memory_order_relaxed) || ended.load(std::memory_order_relaxed)) {
      good = false;
      break;
    }
    std::size_t got = 0;
    if (HostRead(fd, buffer, ReadSize, got) != 0) good = false;
    if (!good || got == 0) break;
    total += static_cast<std::int64_t>(got);
    if (Md5Add(md5, buffer, got) != 0) good = false;
  }
  // The record is what the open saw; the file must still be that after the read.
  if (good) {
    file.Size = before.st_size;
    file.Modified = before.st_mtim;
    file.Changed = before.st_ctim;
  }
  struct stat after;
  good = good && total == file.Size && fstat(fd, &after) == 0 && StillTheFile(file, after) &&
         Md5Finish(md5, file.Digest) == 0;
  Sys.Close(fd);
  return good;
}

// The path below a root of an entry named name in the directory path (of length bytes), in
// child; false when it would not fit.
bool ChildPath(const char* path, std::size_t length, std::string_view name, char (&child)[4096],
               std::size_t& childLength) {
  childLength = length + (length > 0 ? 1 : 0) + name.size();
  if (childLength >= sizeof child) return false;
  if (length > 0) {
    std::memcpy(child, path, length);
    child[length] = '/';
  }
  std::memcpy(child + childLength - name.size(), name.data(), name.size());
  child[childLength] = '\0';
  return true;
}

// Queues the subdirectories of a listing the walk will enter. Under the lock.
void QueueSubdirectories(int rootIndex, const char* path, std::size_t length,
                         const DirListing& listing) {
  const Root& root = Scout->Roots[rootIndex];
  char child[4096];
  std::size_t childLength = 0;
  for (std::uint32_t i = 0; i < listing.SubdirCount; ++i) {
    const ListedEntry& entry = listing.Entries[listing.Subdirs[i]];
    // The walk enters a subdirectory only while its mask, cut at 255 characters, still reaches
    // into it.
    if (ChildPath(path, length, ListedName(listing, entry), child, childLength) &&
        root.DosLength + childLength + 1 <= ShortString::MaxLength) {
      QueueDirectory(rootIndex, child, childLength);
    }
  }
}

// Records the regular files of a listing in the size range, not known yet. Under the lock.
void RecordLargeFiles(int rootIndex, const char* path, std::size_t length,
                      const DirListing& listing) {
  Root& root = Scout->Roots[rootIndex];
  char child[4096];
  std::size_t childLength = 0;
  for (std::uint32_t i = 0; i < listing.Count; ++i) {
    const ListedEntry& entry = listing.Entries[i];
    if (!S_ISREG(entry.Mode) || entry.Size < Scout->MinSize ||
        (Scout->MaxSize > 0 && entry.Size > Scout->MaxSize) || Scout->FileCount >= MaxFiles ||
        RecordOf(static_cast<dev_t>(entry.Identity.Volume),
                 static_cast<ino_t>(entry.Identity.Index)) != nullptr ||
        !ChildPath(path, length, ListedName(listing, entry), child, childLength)) {
      continue;
    }
    char* kept = static_cast<char*>(HostAllocate(childLength + 1));
    if (kept == nullptr) continue;
    std::memcpy(kept, child, childLength + 1);
    FoundFile& file = Scout->Files[Scout->FileCount++];
    file.RootIndex = rootIndex;
    file.Path = kept;
    file.Device = static_cast<dev_t>(entry.Identity.Volume);
    file.Inode = static_cast<ino_t>(entry.Identity.Index);
    file.Size = entry.Size;
    ++root.Uses;
    Scout->WorkReady.notify_one();
  }
}

// Looks through one directory below a root: the large files the walk will meet in it are
// recorded and its subdirectories queued. Called and returns under the lock.
void LookThrough(int rootIndex, const char* path, ListingScratch& scratch,
                 std::unique_lock<std::mutex>& lock) {
  Root& root = Scout->Roots[rootIndex];
  int rootFd = root.Fd;
  std::size_t length = std::strlen(path);
  lock.unlock();
  // A directory opened afresh, even the root's own: a duplicate would share its offset.
  int fd = Sys.OpenBeneath(rootFd, length == 0 ? "." : path,
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, NoLinks);
  std::string_view pattern(root.Pattern, root.PatternLength);
  DirListing* listing =
      fd >= 0 ? ReadListing(fd, pattern, root.Attrs, scratch, Limits, Scout->Cancelled) : nullptr;
  bool offer = listing != nullptr && listing->Count >= OfferedEntries;
  if (listing != nullptr && !offer) LetGoOfDirectory(*listing);
  lock.lock();
  if (listing == nullptr || Scout->Stopped || root.Ended) {
    FreeListing(listing);
    return;
  }
  QueueSubdirectories(rootIndex, path, length, *listing);
  RecordLargeFiles(rootIndex, path, length, *listing);
  if (offer && !Scout->Stopped && root.WalkFd >= 0) {
    // Offered outside this lock, which the read-ahead's is never taken inside.
    int walkFd = root.WalkFd;
    lock.unlock();
    bool taken = OfferListingAhead(listing, walkFd, pattern, root.Attrs);
    lock.lock();
    if (taken) return;
  }
  FreeListing(listing);
}

// Digests a file found, taken by this thread, outside the lock. Called and returns under it.
void DigestTaken(FoundFile& file, unsigned char* buffer, Md5Stream& md5,
                 std::unique_lock<std::mutex>& lock) {
  LargeFileScout& s = *Scout;
  file.At = FoundFile::Stage::Reading;
  ++s.Busy;
  int rootFd = s.Roots[file.RootIndex].Fd;
  lock.unlock();
  bool good = DigestFound(file, rootFd, buffer, md5);
  lock.lock();
  --s.Busy;
  if (good && !s.Stopped) {
    Settle(file, FoundFile::Stage::Done);
    ++s.Digested;
  } else {
    Drop(file);
  }
  s.Changed.notify_all();
}

// Looks through the next directory waiting. Called and returns under the lock.
void LookThroughNext(ListingScratch& scratch, std::unique_lock<std::mutex>& lock) {
  LargeFileScout& s = *Scout;
  int rootIndex = static_cast<unsigned char>(s.Pending[s.PendingHead]);
  const char* queued = s.Pending + s.PendingHead + 1;
  char path[4096];
  std::size_t length = std::strlen(queued);
  std::memcpy(path, queued, length + 1);
  s.PendingHead += length + 2;
  if (s.PendingHead == s.PendingTail) s.PendingHead = s.PendingTail = 0;
  ++s.Busy;
  if (!s.Roots[rootIndex].Ended) LookThrough(rootIndex, path, scratch, lock);
  --s.Busy;
  Unuse(rootIndex);
  s.Changed.notify_all();
}

// A thread: digests the largest file found, else looks through the next directory, until the run
// is over.
void ScoutLoop(void*) {
  ListingScratch scratch;
  auto* buffer = static_cast<unsigned char*>(HostAllocate(ReadSize));
  Md5Stream* md5 = TryNewMd5Stream();
  std::unique_lock<std::mutex> lock(Scout->Lock);
  for (LargeFileScout& s = *Scout; !s.Ending;) {
    FoundFile* file = s.Stopped || buffer == nullptr || md5 == nullptr ? nullptr : LargestFound();
    if (file != nullptr) {
      DigestTaken(*file, buffer, *md5, lock);
    } else if (!s.Stopped && s.PendingHead < s.PendingTail) {
      LookThroughNext(scratch, lock);
    } else {
      s.WorkReady.wait(lock);
    }
  }
  lock.unlock();
  FreeMd5Stream(md5);
  std::free(buffer);
  FreeScratch(scratch);
}

}  // namespace

void SetLargeFilesAhead(int threads, std::int64_t minSize, std::int64_t maxSize) {
  if (Scout != nullptr || threads <= 0) return;
  void* block = TryAllocBlock(sizeof(LargeFileScout));
  if (block == nullptr) return;
  auto* scout = new (block) LargeFileScout;
  scout->MinSize = std::max<std::int64_t>(minSize, 1);
  scout->MaxSize = maxSize;
  Scout = scout;
  scout->ThreadCount =
      StartWorkerThreads(std::min(threads, MaxScoutThreads), ScoutLoop, nullptr, scout->Threads);
  if (scout->ThreadCount > 0) {
    SetHandleRelief(ReliefLargeFilesAhead, ReleaseLargeFilesAhead);
    WatchMaskTops({LargeFilesAheadBelow, LargeFilesAheadEnded});
    return;
  }
  Scout = nullptr;
  scout->~LargeFileScout();
  FreeBlock(scout);
}

void LargeFilesAheadBelow(int dirFd, std::size_t dosLength, std::string_view pattern,
                          std::uint8_t attrs) {
  if (Scout == nullptr || pattern.size() > ShortString::MaxLength) return;
  std::lock_guard<std::mutex> lock(Scout->Lock);
  if (Scout->Stopped) return;
  for (int r = 0; r < MaxRoots; ++r) {
    Root& root = Scout->Roots[r];
    if (root.Fd >= 0) continue;
    root.Fd = Sys.OpenAt(dirFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (root.Fd < 0) return;
    root.WalkFd = dirFd;
    root.Ended = false;
    root.Uses = 0;
    root.DosLength = dosLength;
    root.Attrs = attrs;
    root.PatternLength = static_cast<std::uint8_t>(pattern.size());
    std::memcpy(root.Pattern, pattern.data(), pattern.size());
    ++root.Uses;
    QueueDirectory(r, "", 0);
    Unuse(r);
    return;
  }
}

void LargeFilesAheadEnded(int dirFd) {
  if (Scout == nullptr) return;
  std::lock_guard<std::mutex> lock(Scout->Lock);
  for (int r = 0; r < MaxRoots; ++r) {
    Root& root = Scout->Roots[r];
    if (root.Fd < 0 || root.WalkFd != dirFd) continue;
    root.WalkFd = -1;
    root.Ended = true;
    for (int i = 0; i < Scout->FileCount; ++i) {
      FoundFile& file = Scout->Files[i];
      if (file.RootIndex == r && file.At == FoundFile::Stage::Found) Drop(file);
    }
  }
}

bool DigestMadeAhead(const ByteFile& file, unsigned char* digest) {
  if (Scout == nullptr || file.SizeAtOpen < Scout->MinSize) return false;
  struct stat st;
  if (fstat(file.Handle, &st) != 0) return false;
  std::unique_lock<std::mutex> lock(Scout->Lock);
  FoundFile* found = RecordOf(st.st_dev, st.st_ino);
  if (found == nullptr) {
    // Not found yet: the walk reads it, and it is not read ahead any more.
    if (Scout->FileCount >= MaxFiles) return false;
    found = &Scout->Files[Scout->FileCount++];
    found->Device = st.st_dev;
    found->Inode = st.st_ino;
    found->At = FoundFile::Stage::Dropped;
    return false;
  }
  Scout->Changed.wait(lock, [&] { return found->At != FoundFile::Stage::Reading; });
  if (found->At == FoundFile::Stage::Done && StillTheFile(*found, st)) {
    std::memcpy(digest, found->Digest, 16);
    return true;
  }
  Drop(*found);
  return false;
}

bool ReleaseLargeFilesAhead() {
  if (Scout == nullptr) return false;
  std::unique_lock<std::mutex> lock(Scout->Lock);
  LargeFileScout& s = *Scout;
  bool held = s.Busy > 0;
  s.Stopped = true;
  s.Cancelled = true;
  s.Changed.wait(lock, [&] { return s.Busy == 0; });
  for (int i = 0; i < s.FileCount; ++i) {
    if (s.Files[i].At == FoundFile::Stage::Found) Drop(s.Files[i]);
  }
  s.PendingHead = s.PendingTail = 0;
  for (Root& root : s.Roots) {
    if (root.Fd < 0) continue;
    held = true;
    Sys.Close(root.Fd);
    root.Fd = -1;
  }
  return held;
}

int AwaitLargeFilesAhead() {
  if (Scout == nullptr) return 0;
  std::unique_lock<std::mutex> lock(Scout->Lock);
  LargeFileScout& s = *Scout;
  s.Changed.wait(lock, [&] {
    return s.Busy == 0 &&
           (s.Stopped || (s.PendingHead == s.PendingTail && LargestFound() == nullptr));
  });
  return s.Digested;
}

void EndLargeFilesAhead() {
  if (Scout == nullptr) return;
  ReleaseLargeFilesAhead();
  EndWorkerThreads(Scout->Lock, Scout->Ending, Scout->Threads, Scout->ThreadCount,
                   Scout->WorkReady);
  SetHandleRelief(ReliefLargeFilesAhead, nullptr);
  WatchMaskTops({});
  for (int i = 0; i < Scout->FileCount; ++i) Drop(Scout->Files[i]);
  std::free(Scout->Pending);
  Scout->~LargeFileScout();
  FreeBlock(Scout);
  Scout = nullptr;
}
