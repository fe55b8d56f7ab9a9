#include "platform/posix/dir_listing.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "platform/posix/search_view.h"
#include "platform/posix/syscalls.h"
#include "platform/view.h"

namespace {

// A name as the directory read gave it: where it lies in the scratch names (NUL after it), with
// its letters folded to lower case after that, and its first eight folded bytes as a number, so
// that most comparisons of the view's order take one step.
struct RawName {
  std::uint64_t Key;
  std::uint32_t At;
  std::uint16_t Length;
  bool Regular;  // the directory read called it a regular file
  bool Twinned;  // names that differ from it only in case were left out for it
};

// A read under way: the names so far, in the thread's scratch blocks.
struct NameRun {
  ListingScratch& Scratch;
  RawName* Raw;
  std::size_t Count = 0;
  std::size_t NamesUsed = 0;
};

// How often a long read looks whether it is still wanted.
constexpr std::size_t CancelCheckEvery = 256;
// The names judged at once by one thread, and the most a read judges alone.
constexpr std::size_t ChunkNames = 128;
constexpr std::size_t LongRead = 4 * ChunkNames;

// Keeps one name, with a NUL after it for the host calls, within the limits.
bool AddName(NameRun& run, std::string_view name, bool regular, const ListingLimits& limits) {
  ListingScratch& s = run.Scratch;
  std::size_t bytes = run.NamesUsed + 2 * (name.size() + 1);
  if (run.Count + 1 > limits.Entries || bytes > limits.NameBytes) return false;
  void* raw = s.Raw;
  void* names = s.Names;
  if (!GrowBlock(raw, s.RawCapacity, run.Count * sizeof(RawName),
                 (run.Count + 1) * sizeof(RawName)) ||
      !GrowBlock(names, s.NamesCapacity, run.NamesUsed, bytes)) {
    s.Raw = raw;
    s.Names = static_cast<char*>(names);
    return false;
  }
  s.Raw = raw;
  s.Names = static_cast<char*>(names);
  run.Raw = static_cast<RawName*>(raw);
  char* at = s.Names + run.NamesUsed;
  std::memcpy(at, name.data(), name.size());
  at[name.size()] = '\0';
  char* folded = at + name.size() + 1;
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    folded[i] = LowerAscii(name[i]);
    if (i < 8) key |= std::uint64_t{static_cast<unsigned char>(folded[i])} << (56 - 8 * i);
  }
  folded[name.size()] = '\0';
  run.Raw[run.Count++] = {key, static_cast<std::uint32_t>(run.NamesUsed),
                          static_cast<std::uint16_t>(name.size()), regular, false};
  run.NamesUsed = bytes;
  return true;
}

std::string_view NameOf(const NameRun& run, const RawName& raw) {
  return std::string_view(run.Scratch.Names + raw.At, raw.Length);
}

// The name with its letters folded to lower case.
std::string_view FoldedOf(const NameRun& run, const RawName& raw) {
  return std::string_view(run.Scratch.Names + raw.At + raw.Length + 1, raw.Length);
}

// The view's order (ViewOrder's) of two names: folded, then by length, then raw bytes.
bool Before(const NameRun& run, const RawName& x, const RawName& y) {
  if (x.Key != y.Key) return x.Key < y.Key;
  std::size_t n = std::min(x.Length, y.Length);
  int folded = std::memcmp(FoldedOf(run, x).data(), FoldedOf(run, y).data(), n);
  if (folded != 0) return folded < 0;
  if (x.Length != y.Length) return x.Length < y.Length;
  return std::memcmp(NameOf(run, x).data(), NameOf(run, y).data(), n) < 0;
}

// Reads the names that match the pattern and that the view may hold, as the walk's own read does.
bool ReadMatching(DIR* dir, std::string_view pattern, NameRun& run, const ListingLimits& limits,
                  const std::atomic<bool>& cancelled) {
  errno = 0;
  while (dirent* d = Sys.ReadDir(dir)) {
    std::string_view name(d->d_name);
    if (Addressable(name) && MatchesPattern(pattern, name) && FileOrDirectory(dirfd(dir), *d)) {
      if (!AddName(run, name, d->d_type == DT_REG, limits)) return false;
      if (run.Count % CancelCheckEvery == 0 && cancelled.load(std::memory_order_relaxed)) {
        return false;
      }
    }
    errno = 0;
  }
  return errno == 0;
}

// Sorts the names in the view's order and keeps one of each set that differs only in case.
void SortAndCollapse(NameRun& run) {
  std::sort(run.Raw, run.Raw + run.Count,
            [&run](const RawName& x, const RawName& y) { return Before(run, x, y); });
  std::size_t out = 0;
  for (std::size_t i = 0; i < run.Count;) {
    std::size_t end = i + 1;
    std::size_t chosen = i;
    while (end < run.Count && FoldedOf(run, run.Raw[end]) == FoldedOf(run, run.Raw[i])) {
      if (KeptOverInCase(NameOf(run, run.Raw[end]), NameOf(run, run.Raw[chosen]))) chosen = end;
      ++end;
    }
    run.Raw[out] = run.Raw[chosen];
    run.Raw[out++].Twinned = end - i > 1;
    i = end;
  }
  run.Count = out;
}

// One entry from what the host said of it and its attribute bits; its name stays where the raw
// name points.
ListedEntry EntryOf(const RawName& raw, std::uint8_t attr, const struct stat& st) {
  ListedEntry e;
  e.NameAt = raw.At;
  e.NameLength = raw.Length;
  e.Attr = attr;
  e.Time = PackedTime(st.st_mtime);
  e.Size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
  e.Mode = st.st_mode;
  e.Identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  e.ChangedSeconds = st.st_mtim.tv_sec;
  e.ChangedNanoseconds = st.st_mtim.tv_nsec;
  e.Twinned = raw.Twinned;
  return e;
}

// The entries judged to be delivered have attribute bits (every entry the view shows has the
// directory or the archive bit); those passed over have none.
bool Delivered(const ListedEntry& e, std::uint8_t) {
  return e.Attr != 0;
}

// Judges one name by what the host says of it now, as the walk's own search judges it: the entry
// the search delivers, or one with no attribute bits when it does not; false when the host cannot
// tell, and the walk then reads the directory itself. Never relieves a want of descriptors.
bool JudgeName(int dirFd, const ListedEntry& self, std::uint8_t attrs, const RawName& raw,
               const char* name, ListedEntry& judged) {
  struct stat st;
  if (IsSelf(std::string_view(name, raw.Length))) {
    SeenOf(self, st);
  } else if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  std::uint8_t attr = 0;
  auto device = static_cast<dev_t>(self.Identity.Volume);
  switch (JudgeEntry(dirFd, device, name, attrs, st, Sys.OpenAt, attr)) {
    case Judgement::CannotTell: return false;
    case Judgement::PassedOver: new (&judged) ListedEntry; return true;
    case Judgement::Delivered: new (&judged) ListedEntry(EntryOf(raw, attr, st)); return true;
  }
  return false;
}

}  // namespace

bool ListingRead::ReadNames(int fd, std::string_view pattern, std::uint8_t attrs,
                            const ListingLimits& limits) {
  struct stat self;
  DIR* dir = fstat(fd, &self) == 0 ? fdopendir(fd) : nullptr;
  dir_ = StreamOf(dir);
  if (dir == nullptr) {
    Sys.Close(fd);
    failed_ = true;
    return false;
  }
  attrs_ = attrs;
  NameRun run{scratch_, static_cast<RawName*>(scratch_.Raw)};
  self_ = EntryOf(RawName{}, 0, self);
  bool read = ReadMatching(dir, pattern, run, limits, cancelled_);
  if (read) SortAndCollapse(run);
  count_ = run.Count;
  chunks_ = (count_ + ChunkNames - 1) / ChunkNames;
  if (!read || !GrowBlock(scratch_.Kept, scratch_.KeptCapacity, 0, count_ * sizeof(ListedEntry))) {
    failed_ = true;
    chunks_ = 0;
  }
  return !failed_;
}

bool ListingRead::Long() const {
  return count_ > LongRead;
}

bool ListingRead::JudgeChunk() {
  std::size_t chunk = nextChunk_.fetch_add(1);
  if (chunk >= chunks_) return false;
  const auto* raw = static_cast<const RawName*>(scratch_.Raw);
  auto* judged = static_cast<ListedEntry*>(scratch_.Kept);
  std::size_t end = std::min(count_, (chunk + 1) * ChunkNames);
  for (std::size_t i = chunk * ChunkNames; i < end && !failed_.load(std::memory_order_relaxed);
       ++i) {
    const char* name = scratch_.Names + raw[i].At;
    if (!JudgeName(dirfd(DirOf(dir_)), self_, attrs_, raw[i], name, judged[i])) failed_ = true;
  }
  if (cancelled_.load(std::memory_order_relaxed)) failed_ = true;
  return true;
}

DirListing* ListingRead::Finish() {
  DirListing* listing = nullptr;
  if (!failed_)
    listing = ListingOfKept(scratch_.Names, static_cast<ListedEntry*>(scratch_.Kept), count_,
                            attrs_, Delivered);
  if (listing == nullptr) {
    if (dir_ != nullptr) closedir(DirOf(dir_));
    dir_ = nullptr;
    return nullptr;
  }
  listing->Dir = dir_;
  listing->Fd = dirfd(DirOf(dir_));
  listing->Identity = self_.Identity;
  dir_ = nullptr;
  return listing;
}

void LetGoOfDirectory(DirListing& listing) {
  if (listing.Dir != nullptr) {
    closedir(DirOf(listing.Dir));
  } else if (listing.Fd >= 0) {
    Sys.Close(listing.Fd);
  }
  listing.Dir = nullptr;
  listing.Fd = -1;
}

SortedNames::~SortedNames() {
  FreeScratch(scratch_);
}

int SortedNames::Read(HostDirectoryStream* stream, std::string_view pattern) {
  DIR* dir = DirOf(stream);
  static const std::atomic<bool> never{false};
  ListingLimits limits;
  limits.Entries = UINT32_MAX;
  limits.NameBytes = UINT32_MAX;
  NameRun run{scratch_, static_cast<RawName*>(scratch_.Raw)};
  bool read = ReadMatching(dir, pattern, run, limits, never);
  // A read that fails sets errno; a name that finds no room leaves it as the heap left it.
  int code = read ? 0 : errno != 0 ? errno : ENOMEM;
  if (read) SortAndCollapse(run);
  count_ = read ? run.Count : 0;
  return code;
}

std::string_view SortedNames::Name(std::size_t i) const {
  const RawName& raw = static_cast<const RawName*>(scratch_.Raw)[i];
  return {scratch_.Names + raw.At, raw.Length};
}

bool SortedNames::Regular(std::size_t i) const {
  return static_cast<const RawName*>(scratch_.Raw)[i].Regular;
}

bool SortedNames::Twinned(std::size_t i) const {
  return static_cast<const RawName*>(scratch_.Raw)[i].Twinned;
}

void SeenOf(const ListedEntry& entry, struct stat& seen) {
  std::memset(&seen, 0, sizeof seen);
  seen.st_mode = static_cast<mode_t>(entry.Mode);
  seen.st_dev = static_cast<dev_t>(entry.Identity.Volume);
  seen.st_ino = static_cast<ino_t>(entry.Identity.Index);
  seen.st_size = static_cast<off_t>(entry.Size);
  seen.st_mtim.tv_sec = static_cast<time_t>(entry.ChangedSeconds);
  seen.st_mtim.tv_nsec = static_cast<long>(entry.ChangedNanoseconds);
}

int OpenListedDirectory(const DirListing& parent, const char* name) {
  return Sys.OpenAt(parent.Fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
}

bool IdentityOfDirectory(int fd, FileIdentity& identity) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

void CloseDirectoryHandle(int fd) {
  Sys.Close(fd);
}
