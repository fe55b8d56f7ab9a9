// The look below the tops of masks for large files (see large_files.h). Threads of its own look
// through the tree below each top breadth first, with the walk's pattern and attributes, and
// record the regular files in the size range; the pool's workers digest them, largest first, with
// their own engines, each file as one stream on a worker of its own.
//
// What runs here only reads: nothing allocates through operator new or AllocBlock, stops the run
// or writes, and every failure drops what it met, which the walk then meets in its own place.
// Links are never followed (each path below a top is opened with no link on the way), kernel file
// systems are not entered, and only regular files are read.
#include "scan/large_files.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "scan/digest_engine.h"

namespace {

// Masks looked through at once (each holds its directory while it is).
constexpr int MaxRoots = 4;
// Large files known at once, and bytes of the directories waiting to be looked through: beyond
// them the walk digests what it finds as it always has.
constexpr int MaxFiles = 1024;
constexpr std::size_t MaxPendingBytes = std::size_t{1} << 20;
// A directory this long, read whole here, is offered to the read-ahead with its descriptor, in
// place of being read again there: the read-ahead reaches a directory only shortly before the
// walk does, and /usr/share/man/man1 (18,000 entries, 30 ms to read on four threads) is met 11 ms
// after its parent is read, while this breadth-first look has read it long before.
constexpr std::uint32_t OfferedEntries = 2048;
// Most threads looking.
constexpr int MaxThreads = 4;
// The longest path below a top.
constexpr std::size_t MaxPath = 4096;

struct Root {
  int Held = -1;
  int WalkFd = -1;                 // the walk's own search there, while it is open
  std::atomic<bool> Ended{false};  // the walk has closed that search, or the look stopped
  int Uses = 0;  // directories waiting and files found below it, not yet done with
  std::size_t DosLength = 0;
  std::uint8_t Attrs = 0;
  std::uint8_t PatternLength = 0;
  char Pattern[ShortString::MaxLength + 1] = {};
  std::string_view PatternView() const { return std::string_view(Pattern, PatternLength); }
};

struct FoundFile {
  // Found: waiting for a worker; Reading: being digested; Done: the digest is good for the file
  // as it was; Dropped: none will be made (failed, changed, or the walk reads it itself).
  enum class Stage : std::uint8_t { Found, Reading, Done, Dropped } At = Stage::Found;
  int RootIndex = 0;
  char* Path = nullptr;  // below the root, while Found or Reading
  FileIdentity Identity;
  std::int64_t Size = 0;
  std::int64_t Modified = 0;
  std::int64_t Changed = 0;
  unsigned char Digest[DigestSize] = {};
};

struct LargeFiles {
  std::mutex Lock;
  std::condition_variable WorkReady;  // a directory to look through
  std::condition_variable Changed;    // a digest made or dropped, a job over
  bool Stopped = false;
  bool Ending = false;  // the run is over: the threads return
  WorkerThread* Threads[MaxThreads] = {};
  int ThreadCount = 0;
  int DigestsBeside = 0;  // digests under way at once while the walk's files wait
  std::atomic<bool> Cancelled{false};
  std::atomic<int> Waiting{0};  // files Found
  void (*OnFound)(int count) = nullptr;
  int Busy = 0;                   // jobs under way (looks and digests), which may hold descriptors
  std::atomic<int> Digesting{0};  // digests under way, changed under the lock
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

// Set before the workers ask for it and freed only once they are joined; its threads set it too.
std::atomic<LargeFiles*> Look{nullptr};

FoundFile* RecordOf(const FileIdentity& identity) {
  LargeFiles& s = *Look.load();
  for (int i = 0; i < s.FileCount; ++i) {
    if (s.Files[i].Identity == identity) return &s.Files[i];
  }
  return nullptr;
}

// Whether the facts are still those of the file a record was made of.
bool StillTheFile(const FoundFile& file, const FileFacts& facts) {
  return facts.Identity == file.Identity && facts.Size == file.Size &&
         facts.Modified == file.Modified && facts.Changed == file.Changed;
}

// One use of a root less; the last closes its directory. Under the lock.
void Unuse(int rootIndex) {
  Root& root = Look.load()->Roots[rootIndex];
  if (--root.Uses > 0 || root.Held < 0) return;
  CloseHeldDirectory(root.Held);
  root.Held = -1;
}

// Ends a record's claim on its path and its root, once it is done or dropped. Under the lock.
void Settle(FoundFile& file, FoundFile::Stage at) {
  if (file.At == FoundFile::Stage::Found) --Look.load()->Waiting;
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
  LargeFiles& s = *Look.load();
  if (s.Pending == nullptr) {
    s.Pending = static_cast<char*>(TryAllocBlock(MaxPendingBytes));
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

// The path below a root of an entry named name in the directory path (of length bytes), in
// child; false when it would not fit.
bool ChildPath(const char* path, std::size_t length, std::string_view name, char (&child)[MaxPath],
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

// What one directory's listing adds, under the lock: its subdirectories the walk will enter,
// queued, and its regular files in the size range, recorded.
class Recorder final : public ListingVisitor {
 public:
  Recorder(int rootIndex, const char* path, std::size_t length)
      : RootIndex(rootIndex), Path(path), Length(length) {}

  void Subdirectory(std::string_view name) override {
    // The walk enters a subdirectory only while its mask, cut at 255 characters, still reaches
    // into it.
    if (ChildPath(Path, Length, name, Child, ChildLength) &&
        Look.load()->Roots[RootIndex].DosLength + ChildLength + 1 <= ShortString::MaxLength) {
      QueueDirectory(RootIndex, Child, ChildLength);
    }
  }

  void RegularFile(std::string_view name, std::int64_t size,
                   const FileIdentity& identity) override {
    LargeFiles& s = *Look.load();
    if (size < s.MinSize || (s.MaxSize > 0 && size > s.MaxSize) || s.FileCount >= MaxFiles ||
        RecordOf(identity) != nullptr || !ChildPath(Path, Length, name, Child, ChildLength)) {
      return;
    }
    auto* kept = static_cast<char*>(TryAllocBlock(ChildLength + 1));
    if (kept == nullptr) return;
    std::memcpy(kept, Child, ChildLength + 1);
    FoundFile& file = s.Files[s.FileCount++];
    file.RootIndex = RootIndex;
    file.Path = kept;
    file.Identity = identity;
    file.Size = size;
    ++s.Roots[RootIndex].Uses;
    ++s.Waiting;
    ++Found;
  }

  int Found = 0;  // files recorded

 private:
  int RootIndex;
  const char* Path;
  std::size_t Length;
  char Child[MaxPath] = {};
  std::size_t ChildLength = 0;
};

// Looks through one directory below a root: the large files the walk will meet in it are
// recorded and its subdirectories queued. Called and returns under the lock; gives how many files
// were found.
int LookThrough(int rootIndex, const char* path, ListingScratch& scratch,
                std::unique_lock<std::mutex>& lock) {
  LargeFiles& s = *Look.load();
  Root& root = s.Roots[rootIndex];
  int held = root.Held;
  lock.unlock();
  DirListing* listing = ReadListingBelow(held, path, root.PatternView(), root.Attrs, OfferedEntries,
                                         scratch, s.Cancelled);
  lock.lock();
  if (listing == nullptr || s.Stopped || root.Ended) {
    FreeListing(listing);
    return 0;
  }
  Recorder recorder(rootIndex, path, std::strlen(path));
  VisitListing(*listing, recorder);
  if (ListedEntryCount(*listing) >= OfferedEntries && root.WalkFd >= 0) {
    // Offered outside this lock, which the read-ahead's is never taken inside.
    int walkFd = root.WalkFd;
    lock.unlock();
    bool taken = OfferListingAhead(listing, walkFd, root.PatternView(), root.Attrs);
    lock.lock();
    if (taken) listing = nullptr;
  }
  FreeListing(listing);
  return recorder.Found;
}

// Looks through the next directory waiting. Called and returns under the lock; gives how many
// files were found.
// Without a scratch to read into, the directory is dropped.
int LookThroughNext(ListingScratch* scratch, std::unique_lock<std::mutex>& lock) {
  LargeFiles& s = *Look.load();
  int rootIndex = static_cast<unsigned char>(s.Pending[s.PendingHead]);
  const char* queued = s.Pending + s.PendingHead + 1;
  char path[MaxPath];
  std::size_t length = std::strlen(queued);
  std::memcpy(path, queued, length + 1);
  s.PendingHead += length + 2;
  if (s.PendingHead == s.PendingTail) s.PendingHead = s.PendingTail = 0;
  ++s.Busy;
  int found = s.Roots[rootIndex].Ended || scratch == nullptr
                  ? 0
                  : LookThrough(rootIndex, path, *scratch, lock);
  --s.Busy;
  Unuse(rootIndex);
  s.Changed.notify_all();
  return found;
}

// A looking thread: looks through the next directory waiting, until the run is over.
void LookLoop(void*) {
  ListingScratch* scratch = nullptr;
  LargeFiles& s = *Look.load();
  std::unique_lock<std::mutex> lock(s.Lock);
  while (!s.Ending) {
    if (s.Stopped || s.PendingHead == s.PendingTail) {
      s.WorkReady.wait(lock);
      continue;
    }
    if (scratch == nullptr) scratch = TryNewListingScratch();
    int found = LookThroughNext(scratch, lock);
    if (found > 0 && s.OnFound != nullptr) {
      lock.unlock();
      s.OnFound(found);
      lock.lock();
    }
  }
  lock.unlock();
  FreeListingScratch(scratch);
}

// The largest file found and not yet taken, or null. Under the lock.
FoundFile* LargestFound() {
  LargeFiles& s = *Look.load();
  FoundFile* largest = nullptr;
  for (int i = 0; i < s.FileCount; ++i) {
    FoundFile& file = s.Files[i];
    if (file.At == FoundFile::Stage::Found && (largest == nullptr || file.Size > largest->Size)) {
      largest = &file;
    }
  }
  return largest;
}

// Digests the file a record names, if it is still a regular file of the identity found and does
// not change while it is read; the record then holds what the open saw. Outside the lock;
// file.Path is this thread's while it reads.
bool DigestFound(FoundFile& file, int held, DigestEngine& engine) {
  ByteFile open;
  FileFacts before;
  if (OpenFileBelow(held, file.Path, open, before) != 0) return false;
  bool good = before.Identity == file.Identity;
  if (good) {
    DigestResult result =
        DigestOpenFileUntil(engine, open, Look.load()->Roots[file.RootIndex].Ended);
    file.Size = before.Size;
    file.Modified = before.Modified;
    file.Changed = before.Changed;
    std::memcpy(file.Digest, result.Digest, sizeof file.Digest);
    FileFacts after;
    good = result.Code == 0 && open.Delivered == before.Size && FactsOfOpen(open, after) == 0 &&
           StillTheFile(file, after);
  }
  return CloseFile(open) == 0 && good;
}

// Digests one file found with engine; false when none is taken. Called and returns under the
// lock.
bool DigestNext(DigestEngine& engine, bool othersWait, std::unique_lock<std::mutex>& lock) {
  LargeFiles& s = *Look.load();
  FoundFile* file = !s.Stopped && LargeFileToTake(othersWait) ? LargestFound() : nullptr;
  if (file == nullptr) return false;
  --s.Waiting;
  file->At = FoundFile::Stage::Reading;
  ++s.Busy;
  ++s.Digesting;
  int held = s.Roots[file->RootIndex].Held;
  lock.unlock();
  bool good = DigestFound(*file, held, engine);
  lock.lock();
  --s.Digesting;
  --s.Busy;
  if (good && !s.Stopped) {
    Settle(*file, FoundFile::Stage::Done);
    ++s.Digested;
  } else {
    Drop(*file);
  }
  s.Changed.notify_all();
  return true;
}

// Gives back every descriptor the look holds, waiting for its jobs to let go, and stops it for
// the rest of the run. Gives true when it held any.
bool ReleaseLargeFiles() {
  LargeFiles* look = Look.load();
  if (look == nullptr) return false;
  LargeFiles& s = *look;
  std::unique_lock<std::mutex> lock(s.Lock);
  bool held = s.Busy > 0;
  s.Stopped = true;
  s.Cancelled = true;
  for (Root& root : s.Roots) root.Ended = true;
  s.Changed.wait(lock, [&] { return s.Busy == 0; });
  for (int i = 0; i < s.FileCount; ++i) {
    if (s.Files[i].At == FoundFile::Stage::Found) Drop(s.Files[i]);
  }
  s.PendingHead = s.PendingTail = 0;
  for (Root& root : s.Roots) {
    if (root.Held < 0) continue;
    held = true;
    CloseHeldDirectory(root.Held);
    root.Held = -1;
  }
  return held;
}

// A top of a mask recorded: the look below it starts there.
void TopRecorded(int fd, std::size_t dosLength, std::string_view pattern, std::uint8_t attrs) {
  LargeFiles* look = Look.load();
  if (look == nullptr || pattern.size() > ShortString::MaxLength) return;
  std::lock_guard<std::mutex> lock(look->Lock);
  if (look->Stopped) return;
  for (int r = 0; r < MaxRoots; ++r) {
    Root& root = look->Roots[r];
    if (root.Held >= 0) continue;
    root.Held = HoldDirectory(fd);
    if (root.Held < 0) return;
    root.WalkFd = fd;
    root.Ended = false;
    root.Uses = 1;
    root.DosLength = dosLength;
    root.Attrs = attrs;
    root.PatternLength = static_cast<std::uint8_t>(pattern.size());
    std::memcpy(root.Pattern, pattern.data(), pattern.size());
    QueueDirectory(r, "", 0);
    Unuse(r);
    return;
  }
}

// A top about to be closed: nothing more below it is looked through or read.
void TopClosed(int fd) {
  LargeFiles* look = Look.load();
  if (look == nullptr) return;
  std::lock_guard<std::mutex> lock(look->Lock);
  for (int r = 0; r < MaxRoots; ++r) {
    Root& root = look->Roots[r];
    if (root.Held < 0 || root.WalkFd != fd) continue;
    root.WalkFd = -1;
    root.Ended = true;
    for (int i = 0; i < look->FileCount; ++i) {
      FoundFile& file = look->Files[i];
      if (file.RootIndex == r && file.At == FoundFile::Stage::Found) Drop(file);
    }
  }
}

}  // namespace

void StartLargeFiles(int threads, std::int64_t minSize, std::int64_t maxSize,
                     void (*found)(int count)) {
  if (Look != nullptr || threads <= 0) return;
  void* block = TryAllocBlock(sizeof(LargeFiles));
  if (block == nullptr) return;
  auto* look = new (block) LargeFiles;
  look->MinSize = std::max<std::int64_t>(minSize, 1);
  look->MaxSize = maxSize;
  look->OnFound = found;
  look->DigestsBeside = std::min(threads, MaxThreads);
  Look = look;
  // Started under the lock, which the threads take first: none sees ThreadCount move.
  std::lock_guard<std::mutex> lock(look->Lock);
  look->ThreadCount = StartWorkerThreads(look->DigestsBeside, LookLoop, nullptr, look->Threads);
  if (look->ThreadCount > 0) {
    SetHandleRelief(ReliefLargeFilesAhead, ReleaseLargeFiles);
    WatchMaskTops({TopRecorded, TopClosed});
  } else {
    // Left in place, told of no top, until the pool ends: its workers may be asking it.
    look->Stopped = true;
  }
}

bool LargeFileToTake(bool othersWait) {
  LargeFiles* look = Look.load(std::memory_order_acquire);
  return look != nullptr && look->Waiting.load(std::memory_order_relaxed) > 0 &&
         (!othersWait || look->Digesting.load(std::memory_order_relaxed) < look->DigestsBeside);
}

bool DigestLargeFileAhead(DigestEngine& engine, bool othersWait) {
  if (!LargeFileToTake(othersWait)) return false;
  std::unique_lock<std::mutex> lock(Look.load()->Lock);
  return DigestNext(engine, othersWait, lock);
}

bool DigestMadeAhead(ByteFile& file, unsigned char* digest) {
  LargeFiles* look = Look.load();
  if (look == nullptr || file.SizeAtOpen < look->MinSize) return false;
  LargeFiles& s = *look;
  FileFacts facts;
  if (FactsOfOpen(file, facts) != 0) return false;
  std::unique_lock<std::mutex> lock(s.Lock);
  FoundFile* found = RecordOf(facts.Identity);
  if (found == nullptr) {
    // Not found yet: the walk reads it, and it is not read ahead any more.
    if (s.FileCount >= MaxFiles) return false;
    found = &s.Files[s.FileCount++];
    found->Identity = facts.Identity;
    found->At = FoundFile::Stage::Dropped;
    return false;
  }
  s.Changed.wait(lock, [&] { return found->At != FoundFile::Stage::Reading; });
  if (found->At == FoundFile::Stage::Done && StillTheFile(*found, facts)) {
    std::memcpy(digest, found->Digest, DigestSize);
    return true;
  }
  Drop(*found);
  return false;
}

int AwaitLargeFiles(DigestEngine& engine) {
  LargeFiles* look = Look.load();
  if (look == nullptr) return 0;
  LargeFiles& s = *look;
  std::unique_lock<std::mutex> lock(s.Lock);
  for (;;) {
    if (DigestNext(engine, false, lock)) continue;
    if (s.Busy == 0 && (s.Stopped || (s.PendingHead == s.PendingTail && LargestFound() == nullptr)))
      break;
    s.Changed.wait(lock);
  }
  return s.Digested;
}

void StopLargeFiles() {
  LargeFiles* look = Look;
  if (look == nullptr || look->Ending) return;
  ReleaseLargeFiles();
  EndWorkerThreads(look->Lock, look->Ending, look->Threads, look->ThreadCount, look->WorkReady);
  SetHandleRelief(ReliefLargeFilesAhead, nullptr);
  WatchMaskTops({});
}

void EndLargeFiles() {
  LargeFiles* look = Look;
  if (look == nullptr) return;
  StopLargeFiles();
  for (int i = 0; i < look->FileCount; ++i) Drop(look->Files[i]);
  FreeBlock(look->Pending);
  Look = nullptr;
  look->~LargeFiles();
  FreeBlock(look);
}
