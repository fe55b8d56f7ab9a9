// This half's read of one directory into a listing (platform/ahead/listing.h), by the directory's
// handle: the entries come with everything the view shows of them, so the read judges them as it
// goes, with the judge the walk's own searches use (listing_builder.cpp), and leaves no chunk to
// share. A child is opened relative to its parent's handle, no reparse point followed.
#include "platform/win32/dir_listing.h"

#include "platform/platform.h"
#include "platform/win32/host_names.h"
#include "platform/win32/syscalls.h"

namespace {

// How often a long read looks whether it is still wanted.
constexpr std::size_t CancelCheckEvery = 256;
// The entries asked of the host at once.
constexpr std::size_t ReadBufferBytes = 64 * 1024;

// What a directory read by its handle gives of one entry.
FoundEntry FoundOf(const FILE_ID_BOTH_DIR_INFO& info) {
  FoundEntry found;
  found.Name = std::wstring_view(info.FileName, info.FileNameLength / sizeof(wchar_t));
  found.Attributes = info.FileAttributes;
  // The reparse tag stands where the extended attributes' size would.
  found.ReparseTag = info.EaSize;
  found.LastWrite.dwLowDateTime = info.LastWriteTime.LowPart;
  found.LastWrite.dwHighDateTime = static_cast<DWORD>(info.LastWriteTime.HighPart);
  found.Size = static_cast<std::int64_t>(info.EndOfFile.QuadPart);
  found.FileId = static_cast<std::uint64_t>(info.FileId.QuadPart);
  return found;
}

// Reads every entry of the directory into the builder; false when a read fails, the limits are
// passed, or the read is no longer wanted.
bool ReadAll(HANDLE dir, ListingScratch& scratch, ListingBuilder& builder, std::string_view pattern,
             const ListingLimits& limits, const std::atomic<bool>& cancelled) {
  if (!GrowBlock(scratch.Kept, scratch.KeptCapacity, 0, ReadBufferBytes)) return false;
  std::size_t seen = 0;
  while (GetFileInformationByHandleEx(dir, FileIdBothDirectoryInfo, scratch.Kept,
                                      static_cast<DWORD>(ReadBufferBytes))) {
    const char* at = static_cast<const char*>(scratch.Kept);
    for (;;) {
      const auto& info = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      if (!builder.Add(FoundOf(info), pattern, limits)) return false;
      if (++seen % CancelCheckEvery == 0 && cancelled.load(std::memory_order_relaxed)) {
        return false;
      }
      if (info.NextEntryOffset == 0) break;
      at += info.NextEntryOffset;
    }
  }
  return GetLastError() == ERROR_NO_MORE_FILES;
}

// Whether an open handle is a directory that is no link, junction or mount point.
bool IsPlainDirectory(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info = {};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
    return false;
  }
  if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
         !IsReparseTagNameSurrogate(info.ReparseTag);
}

}  // namespace

bool ListingRead::ReadNames(int fd, std::string_view pattern, std::uint8_t attrs,
                            const ListingLimits& limits) {
  dir_ = DirectoryStreamOf(fd);
  attrs_ = attrs;
  FileIdentity self;
  bool read = IdentityOfHandle(DirectoryHandleOf(fd), self) == 0;
  ListingBuilder builder(scratch_, self.Volume);
  read = read && ReadAll(DirectoryHandleOf(fd), scratch_, builder, pattern, limits, cancelled_);
  if (read) builder.SortAndCollapse();
  self_.Identity = self;
  count_ = read ? builder.Count() : 0;
  // Everything was judged as it was read: no chunk is left to share.
  chunks_ = 0;
  failed_ = !read;
  return read;
}

bool ListingRead::Long() const {
  return false;
}

bool ListingRead::JudgeChunk() {
  return false;
}

DirListing* ListingRead::Finish() {
  DirListing* listing = nullptr;
  if (!failed_ && !cancelled_.load(std::memory_order_relaxed)) {
    listing = ListingBuilder::MakeListing(scratch_, count_, attrs_);
  }
  int number = dir_ != nullptr ? DirectoryNumberOf(dir_) : -1;
  if (listing == nullptr) {
    CloseDirectoryHandle(number);
  } else {
    listing->Dir = dir_;
    listing->Fd = number;
    listing->Identity = self_.Identity;
  }
  dir_ = nullptr;
  return listing;
}

HANDLE OpenPlainDirectoryBelow(HANDLE parent, std::string_view name) {
  wchar_t wide[MAX_PATH * 2];
  std::size_t n = WideInto(name, wide, sizeof wide / sizeof wide[0]);
  if (n == 0 && !name.empty()) return INVALID_HANDLE_VALUE;
  HANDLE handle = Sys.OpenBelow(parent, wide, n);
  if (handle == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  if (!IsPlainDirectory(handle)) {
    Sys.CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

int OpenListedDirectory(const DirListing& parent, const char* name) {
  if (*name == '\0') return -1;
  HANDLE handle = OpenPlainDirectoryBelow(DirectoryHandleOf(parent.Fd), name);
  return handle != INVALID_HANDLE_VALUE ? KeepDirectoryHandle(handle) : -1;
}

bool IdentityOfDirectory(int fd, FileIdentity& identity) {
  return IdentityOfHandle(DirectoryHandleOf(fd), identity) == 0;
}
