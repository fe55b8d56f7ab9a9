// What a search shows of a host entry and the listing the entries of one directory are made
// into, shared by the walk's own reads (search.cpp) and those made ahead of it (dir_listing.cpp).
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "platform/view.h"
#include "platform/win32/dir_listing.h"

namespace {

// The attribute bits of the view, as the file system keeps them.
constexpr DWORD ViewAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                 FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                                 FILE_ATTRIBUTE_ARCHIVE;

// The longest name a directory holds, in UTF-16 units, and in the view's UTF-8 bytes.
constexpr std::size_t MaxNameUnits = 512;
constexpr std::size_t MaxNameBytes = 3 * MaxNameUnits;

// DOS packed local date and time of a file time; before 1980 it is 1 January 1980.
std::uint32_t PackedTime(const FILETIME& when) {
  FILETIME local;
  WORD date = 0, time = 0;
  if (!FileTimeToLocalFileTime(&when, &local) || !FileTimeToDosDateTime(&local, &date, &time)) {
    return (1u << 21) | (1u << 16);
  }
  return static_cast<std::uint32_t>(date) << 16 | time;
}

// Links, junctions and mount points name another place: they are never entered or digested.
// Other reparse points (deduplicated or cloud files) hold a file of their own.
bool IsNameSurrogate(const FoundEntry& found) {
  return (found.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         IsReparseTagNameSurrogate(found.ReparseTag);
}

std::string_view NameIn(const char* names, const ListedEntry& e) {
  return std::string_view(names + e.NameAt, e.NameLength);
}

}  // namespace

std::size_t Utf8Into(std::wstring_view wide, char* out, std::size_t room) {
  if (wide.empty() || wide.size() > MaxNameUnits) return 0;
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out,
                              static_cast<int>(room), nullptr, nullptr);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t WideInto(std::string_view utf8, wchar_t* out, std::size_t room) {
  if (utf8.empty()) return 0;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                              static_cast<int>(utf8.size()), out, static_cast<int>(room));
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool InView(const FoundEntry& found, std::string_view name) {
  if (IsNameSurrogate(found) || (found.Attributes & FILE_ATTRIBUTE_DEVICE) != 0) return false;
  if (!Addressable(name)) return false;
  wchar_t back[MaxNameBytes];
  int n = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), back,
                              static_cast<int>(MaxNameBytes));
  return n > 0 && std::wstring_view(back, static_cast<std::size_t>(n)) == found.Name;
}

bool ListingBuilder::Add(const FoundEntry& found, std::string_view pattern,
                         const ListingLimits& limits) {
  char utf8[MaxNameBytes];
  std::size_t length = Utf8Into(found.Name, utf8, sizeof utf8);
  std::string_view name(utf8, length);
  if (length == 0 || !InView(found, name) || !MatchesPattern(pattern, name)) return true;
  std::size_t bytes = namesUsed_ + length + 1;
  if (count_ + 1 > limits.Entries || bytes > limits.NameBytes) return false;
  void* names = scratch_.Names;
  bool grown = GrowBlock(scratch_.Raw, scratch_.RawCapacity, count_ * sizeof(ListedEntry),
                         (count_ + 1) * sizeof(ListedEntry)) &&
               GrowBlock(names, scratch_.NamesCapacity, namesUsed_, bytes);
  scratch_.Names = static_cast<char*>(names);
  if (!grown) return false;
  std::memcpy(scratch_.Names + namesUsed_, utf8, length);
  scratch_.Names[namesUsed_ + length] = '\0';
  ListedEntry e;
  e.NameAt = static_cast<std::uint32_t>(namesUsed_);
  e.NameLength = static_cast<std::uint16_t>(length);
  e.Attr = static_cast<std::uint8_t>(found.Attributes & ViewAttributes);
  e.Time = PackedTime(found.LastWrite);
  e.Size = (found.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : found.Size;
  e.Identity = {volume_, found.FileId, 0};
  new (static_cast<ListedEntry*>(scratch_.Raw) + count_) ListedEntry(e);
  ++count_;
  namesUsed_ = bytes;
  return true;
}

// Of names that differ only in case (a directory may be case-sensitive) the one CollapseCase
// keeps stays, marked Twinned.
void ListingBuilder::SortAndCollapse() {
  auto* entries = static_cast<ListedEntry*>(scratch_.Raw);
  const char* names = scratch_.Names;
  std::sort(entries, entries + count_, [names](const ListedEntry& a, const ListedEntry& b) {
    return ViewOrder(NameIn(names, a), NameIn(names, b));
  });
  std::size_t out = 0;
  for (std::size_t i = 0; i < count_;) {
    std::size_t end = i + 1;
    std::size_t chosen = i;
    while (end < count_ &&
           EqualIgnoringCase(NameIn(names, entries[end]), NameIn(names, entries[i]))) {
      if (KeptOverInCase(NameIn(names, entries[end]), NameIn(names, entries[chosen]))) chosen = end;
      ++end;
    }
    entries[out] = entries[chosen];
    entries[out++].Twinned = end - i > 1;
    i = end;
  }
  count_ = out;
}

DirListing* ListingBuilder::MakeListing(const ListingScratch& scratch, std::size_t kept,
                                        std::uint8_t attrs) {
  return ListingOfKept(scratch.Names, static_cast<const ListedEntry*>(scratch.Raw), kept, attrs,
                       [](const ListedEntry& e, std::uint8_t admitted) {
                         return AttributesAdmit(e.Attr, admitted);
                       });
}
