// The Windows half's side of the listings (platform/ahead/listing.h): the one judge of what a
// search shows of a host entry, the listing both the walk's own reads and those made ahead are
// made into, and the small numbers the listings hold directory handles by. platform/win32 only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string_view>

#include "platform/ahead/listing.h"

// What the host said of one entry of a directory, from a search's find data or from a read of
// the directory by its handle.
struct FoundEntry {
  std::wstring_view Name;
  DWORD Attributes = 0;
  DWORD ReparseTag = 0;  // meaningful only with FILE_ATTRIBUTE_REPARSE_POINT
  FILETIME LastWrite = {};
  std::int64_t Size = 0;
  std::uint64_t FileId = 0;
};

// The entries of one directory as they are read, in a thread's scratch blocks: each one the view
// shows kept with its name, then sorted in the view's order and one of each case kept, then made
// into a listing of those a search for attrs delivers. Nothing allocates through operator new.
class ListingBuilder {
 public:
  ListingBuilder(ListingScratch& scratch, std::uint64_t volume)
      : scratch_(scratch), volume_(volume) {}

  // Keeps an entry the view shows whose name matches the pattern; false when it passes the
  // limits or the heap has no room.
  bool Add(const FoundEntry& found, std::string_view pattern, const ListingLimits& limits);
  std::size_t Count() const { return count_; }
  // Sorts in the view's order and keeps one of each set of names that differ only in case.
  void SortAndCollapse();
  // A listing of the entries a search for attrs delivers; null when the heap has no room.
  DirListing* Make(std::uint8_t attrs) const { return MakeListing(scratch_, count_, attrs); }
  // The same of the first count entries a builder left in scratch.
  static DirListing* MakeListing(const ListingScratch& scratch, std::size_t count,
                                 std::uint8_t attrs);

 private:
  ListingScratch& scratch_;
  std::uint64_t volume_;
  std::size_t count_ = 0;
  std::size_t namesUsed_ = 0;
};

// The one judge of whether the view shows a found entry, named name in UTF-8: a regular file or a
// directory, no link, junction, mount point or device, whose name can be written in the view and
// reaches the same entry again when it is converted back.
bool InView(const FoundEntry& found, std::string_view name);

// A name in UTF-16 as the view's UTF-8, into a buffer of at least 3 bytes per unit; gives its
// length, 0 when it does not fit. No allocation.
std::size_t Utf8Into(std::wstring_view wide, char* out, std::size_t room);
// A name in the view's UTF-8 as UTF-16, into room units; gives its length, 0 when it is empty,
// is not UTF-8 or does not fit. No allocation.
std::size_t WideInto(std::string_view utf8, wchar_t* out, std::size_t room);

// Opens the directory name (UTF-8; "" for parent itself, afresh, with a position of its own) of
// the open directory parent to be listed, no reparse point followed, and holds it to a directory
// that is no link, junction or mount point; INVALID_HANDLE_VALUE when it cannot.
HANDLE OpenPlainDirectoryBelow(HANDLE parent, std::string_view name);

// Keeps an open directory handle behind a small number, for the listings, which hold an int;
// gives -1, the handle closed, when every number is taken.
int KeepDirectoryHandle(HANDLE handle);
// The handle behind a number, and its stream for a listing.
HANDLE DirectoryHandleOf(int number);
HostDirectoryStream* DirectoryStreamOf(int number);
int DirectoryNumberOf(const HostDirectoryStream* stream);
// How many numbers hold a handle now, for the tests.
int DirectoryHandlesKept();
