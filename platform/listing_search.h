// A search as both hosts run it: which open search a directory is claimed below, the claim of what
// was read ahead or the host's own read and its record, the delivery of a listing's entries, the
// entry delivered last, and the close. Each host half keeps only its calls: reading a directory
// (all at once into a listing, or name by name as it delivers), handing its directory to the
// record, reading it again for a case twin, and what it holds of a search of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ahead/read_ahead.h"
#include "platform/platform.h"

// What the host half holds of a search beyond its listing (none on some hosts).
struct HostSearch;

struct SearchState {
  std::string DosDir;   // the expanded directory part of the mask, ending in a backslash
  std::string Pattern;  // the name pattern, which the subdirectories' searches repeat
  std::uint8_t Attrs = 0;
  const DirListing* Listing = nullptr;  // the entries delivered, in the view's order; null: the
                                        // host delivers its own read with DeliverOwn
  DirListing* Own = nullptr;            // a listing the host read for the walk, freed with it
  AheadNode* Ahead = nullptr;           // the read-ahead's record, which closes the directory
  std::size_t Next = 0;                 // the next of the listing's entries
  HostSearch* Host = nullptr;
  // Delivers the next entry of the host's own read, asking the host as it goes; false at its end.
  bool (*DeliverOwn)(SearchState& state, SearchEntry& entry) = nullptr;
};

// The entry a search delivered last, as the host spells it: opening it finds this very entry
// without looking the name up again.
struct DeliveredEntry {
  SearchState* Owner = nullptr;  // null once forgotten
  std::string DosPath;
  std::string Name;
  const ListedEntry* Listed = nullptr;  // the listing's entry, when it came from one
  bool Twinned = false;  // names that differ from it only in case were left out for it
};
extern DeliveredEntry LastDelivered;

// Notes the entry a search's own read delivered.
void NoteDelivered(SearchState& state, std::string_view name, bool twinned);
// The search of the entry delivered last when an expanded DOS path equals its path, ignoring
// case; else null.
SearchState* LastDeliveredAt(std::string_view expandedPath);
// The open search whose directory is the longest leading part of an expanded DOS path,
// ignoring case; null when there is none.
const SearchState* OpenSearchBelow(std::string_view expandedPath);

// Closes a search's directory (through the read-ahead when it was recorded there) and frees it.
void FreeSearch(SearchState* state);

// The first name in the view's order, of those a directory read again offers, that differs only
// in case from the entry delivered last.
class CaseTwins {
 public:
  explicit CaseTwins(std::string_view name) : name_(name) {}
  // Whether a name is the delivered entry's twin; the host then judges it and offers it.
  bool Twin(std::string_view name) const;
  void Offer(std::string_view name);
  // The twin found, when the read reached the directory's end: a read that failed part of the
  // way may have missed the first twin, and then no name is rather than another one.
  bool Found(bool readToEnd, ShortString& twin) const;

 private:
  std::string_view name_;
  std::string first_;
};

// What each host half provides.
//
// A search starts for a mask's directory (the run may stop here when the view cannot reach it).
void BeginHostSearch(const ShortString& dir);
// Completes a search: for one claimed from the read-ahead (Listing set; parent the search it was
// claimed below, name its entry there), what the host holds of it; else the host's own read of
// DosDir, which sets Own or DeliverOwn and, when subdirs is given, adds the names of the
// subdirectories the walk may enter. Gives 0, else the view's error code, the search's own part
// then given back.
int StartHostSearch(SearchState& state, const SearchState* parent, std::string_view name,
                    std::vector<std::string>* subdirs);
// The directory of the walk's own search for the read-ahead to take over; opened says that the
// handle was opened for it, so that it is closed when the record is refused. False: none.
bool DirectoryToRecord(SearchState& state, HostDirectoryStream*& dir, int& fd, bool& opened);
// The host's part of the entry delivered last is forgotten.
void ForgetHostDelivered();
// Whether a search the walk closed is kept, its directory open, for the host to free later.
bool KeepClosedSearch(SearchState& state);
// Gives back what the host holds of a search; its directory was closed by the read-ahead when
// recorded.
void FreeHostSearch(SearchState& state);
// Reads the search's directory again, offering the names twins may take; false when the read
// did not reach the directory's end.
bool ReadForCaseTwins(const SearchState& state, CaseTwins& twins);
