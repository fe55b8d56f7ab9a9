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

// A name as the directory read gave it: where it lies in the scratch names (NUL after it).
struct RawName {
  std::uint32_t At;
  std::uint16_t Length;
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

// Grows a scratch block to hold at least need bytes, keeping the used ones; false when the heap
// has no room.
bool GrowBlock(void*& block, std::size_t& capacity, std::size_t used, std::size_t need) {
  if (need <= capacity) return true;
  std::size_t next = capacity < 4096 ? 4096 : capacity;
  while (next < need) next *= 2;
  void* larger = TryAllocBlock(next);
  if (larger == nullptr) return false;
  if (used > 0) std::memcpy(larger, block, used);
  FreeBlock(block);
  block = larger;
  capacity = next;
  return true;
}

// Keeps one name, with a NUL after it for the host calls, within the limits.
bool AddName(NameRun& run, std::string_view name, const ListingLimits& limits) {
  ListingScratch& s = run.Scratch;
  std::size_t bytes = run.NamesUsed + name.size() + 1;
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
  std::memcpy(s.Names + run.NamesUsed, name.data(), name.size());
  s.Names[run.NamesUsed + name.size()] = '\0';
  run.Raw[run.Count++] = {static_cast<std::uint32_t>(run.NamesUsed),
                          static_cast<std::uint16_t>(name.size())};
  run.NamesUsed = bytes;
  return true;
}

std::string_view NameOf(const NameRun& run, const RawName& raw) {
  return std::string_view(run.Scratch.Names + raw.At, raw.Length);
}

// Reads the names that match the pattern and that the view may hold, as the walk's own read does.
bool ReadNames(DIR* dir, std::string_view pattern, NameRun& run, const ListingLimits& limits,
               const std::atomic<bool>& cancelled) {
  errno = 0;
  while (dirent* d = Sys.ReadDir(dir)) {
    std::string_view name(d->d_name);
    if (Addressable(name) && MatchesPattern(pattern, name) && FileOrDirectory(dirfd(dir), *d)) {
      if (!AddName(run, name, limits)) return false;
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
  std::sort(run.Raw, run.Raw + run.Count, [&run](const RawName& x, const RawName& y) {
    return ViewOrder(NameOf(run, x), NameOf(run, y));
  });
  std::size_t out = 0;
  for (std::size_t i = 0; i < run.Count;) {
    std::size_t end = i + 1;
    std::size_t chosen = i;
    while (end < run.Count &&
           EqualIgnoringCase(NameOf(run, run.Raw[end]), NameOf(run, run.Raw[i]))) {
      if (KeptOverInCase(NameOf(run, run.Raw[end]), NameOf(run, run.Raw[chosen]))) chosen = end;
      ++end;
    }
    run.Raw[out++] = run.Raw[chosen];
    i = end;
  }
  run.Count = out;
}

// Tells whether a subdirectory on another device than its directory is a kernel file system's
// root; false when the host cannot tell.
bool PseudoRootOf(int dirFd, const char* name, bool& pseudo) {
  int fd = Sys.OpenAt(dirFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return false;
  bool known = FileSystemOf(fd, pseudo);
  Sys.Close(fd);
  return known;
}

// Whether the search delivers a name, judged by what the host says of it now, as the walk's own
// search judges it; a false result when the host cannot tell.
bool Judge(int dirFd, dev_t device, const char* name, std::uint8_t attrs, const struct stat& st,
           bool& kept) {
  kept = (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) &&
         AttributesAdmit(AttributesOf(name, st), attrs);
  if (!kept || !S_ISDIR(st.st_mode) || st.st_dev == device) return true;
  bool pseudo = false;
  if (!PseudoRootOf(dirFd, name, pseudo)) return false;
  kept = !pseudo;
  return true;
}

// One entry from what the host said of it; its name stays where the raw name points.
ListedEntry EntryOf(const RawName& raw, const char* name, const struct stat& st) {
  ListedEntry e;
  e.NameAt = raw.At;
  e.NameLength = raw.Length;
  e.Attr = AttributesOf(name, st);
  e.Time = PackedTime(st.st_mtime);
  e.Size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
  e.Mode = st.st_mode;
  e.Device = st.st_dev;
  e.Inode = st.st_ino;
  e.Changed = st.st_mtim;
  return e;
}

// Whether a delivered entry is one a walk enters.
bool Enters(const ListedEntry& e, std::string_view name) {
  return (e.Attr & AttrDirectory) != 0 && name != "." && name != "..";
}

// Asks the host of every name and keeps, in the scratch names' place, the entries the search
// delivers, as the walk's own search does when it delivers them one by one.
bool StatNames(int dirFd, dev_t device, NameRun& run, std::uint8_t attrs, ListedEntry* kept,
               std::size_t& keptCount, const std::atomic<bool>& cancelled) {
  keptCount = 0;
  for (std::size_t i = 0; i < run.Count; ++i) {
    if (i % CancelCheckEvery == 0 && cancelled.load(std::memory_order_relaxed)) return false;
    const char* name = run.Scratch.Names + run.Raw[i].At;
    struct stat st;
    bool keep = false;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!Judge(dirFd, device, name, attrs, st, keep)) return false;
    if (keep) new (&kept[keptCount++]) ListedEntry(EntryOf(run.Raw[i], name, st));
  }
  return true;
}

// Copies the kept entries and their names into a listing block of their own.
DirListing* Compact(const NameRun& run, const ListedEntry* kept, std::size_t count) {
  std::size_t subdirs = 0;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view name(run.Scratch.Names + kept[i].NameAt, kept[i].NameLength);
    subdirs += Enters(kept[i], name) ? 1 : 0;
    bytes += name.size() + 1;
  }
  DirListing* listing = NewListing(count, subdirs, bytes);
  if (listing == nullptr) return nullptr;
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    ListedEntry e = kept[i];
    std::memcpy(listing->Names + at, run.Scratch.Names + e.NameAt, e.NameLength + 1u);
    e.NameAt = static_cast<std::uint32_t>(at);
    at += e.NameLength + 1u;
    new (&listing->Entries[listing->Count]) ListedEntry(e);
    if (Enters(e, ListedName(*listing, e)))
      listing->Subdirs[listing->SubdirCount++] = listing->Count;
    ++listing->Count;
  }
  return listing;
}

// Reads the entries of an open directory stream into a listing block.
DirListing* ReadEntries(DIR* dir, const struct stat& st, std::string_view pattern,
                        std::uint8_t attrs, ListingScratch& scratch, const ListingLimits& limits,
                        const std::atomic<bool>& cancelled) {
  NameRun run{scratch, static_cast<RawName*>(scratch.Raw)};
  if (!ReadNames(dir, pattern, run, limits, cancelled)) return nullptr;
  SortAndCollapse(run);
  if (!GrowBlock(scratch.Kept, scratch.KeptCapacity, 0, run.Count * sizeof(ListedEntry))) {
    return nullptr;
  }
  auto* kept = static_cast<ListedEntry*>(scratch.Kept);
  std::size_t count = 0;
  if (!StatNames(dirfd(dir), st.st_dev, run, attrs, kept, count, cancelled)) return nullptr;
  return Compact(run, kept, count);
}

}  // namespace

DirListing* NewListing(std::size_t count, std::size_t subdirs, std::size_t nameBytes) {
  std::size_t entriesAt = (sizeof(DirListing) + 7) & ~std::size_t{7};
  std::size_t subdirsAt = entriesAt + count * sizeof(ListedEntry);
  std::size_t namesAt = subdirsAt + subdirs * sizeof(std::uint32_t);
  std::size_t bytes = namesAt + nameBytes;
  auto* block = static_cast<char*>(TryAllocBlock(bytes));
  if (block == nullptr) return nullptr;
  auto* listing = new (block) DirListing;
  listing->Entries = reinterpret_cast<ListedEntry*>(block + entriesAt);
  listing->Subdirs = reinterpret_cast<std::uint32_t*>(block + subdirsAt);
  listing->Names = block + namesAt;
  listing->Bytes = bytes;
  return listing;
}

DirListing* ReadListing(int fd, std::string_view pattern, std::uint8_t attrs,
                        ListingScratch& scratch, const ListingLimits& limits,
                        const std::atomic<bool>& cancelled) {
  struct stat st;
  DIR* dir = fstat(fd, &st) == 0 ? fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    Sys.Close(fd);
    return nullptr;
  }
  DirListing* listing = ReadEntries(dir, st, pattern, attrs, scratch, limits, cancelled);
  if (listing == nullptr) {
    closedir(dir);
    return nullptr;
  }
  listing->Dir = dir;
  listing->Fd = fd;
  listing->Device = st.st_dev;
  listing->Inode = st.st_ino;
  return listing;
}

void LetGoOfDirectory(DirListing& listing) {
  if (listing.Dir != nullptr) {
    closedir(listing.Dir);
  } else if (listing.Fd >= 0) {
    Sys.Close(listing.Fd);
  }
  listing.Dir = nullptr;
  listing.Fd = -1;
}

void FreeListing(DirListing* listing) {
  if (listing == nullptr) return;
  LetGoOfDirectory(*listing);
  listing->~DirListing();
  FreeBlock(listing);
}

void SeenOf(const ListedEntry& entry, struct stat& seen) {
  std::memset(&seen, 0, sizeof seen);
  seen.st_mode = entry.Mode;
  seen.st_dev = entry.Device;
  seen.st_ino = entry.Inode;
  seen.st_size = static_cast<off_t>(entry.Size);
  seen.st_mtim = entry.Changed;
}
