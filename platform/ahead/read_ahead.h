// The directories the walk will enter, read by threads of the platform's own ahead of the walk:
// each search the walk holds open is recorded, and the subdirectories it may enter are read in the
// walk's own order (depth first, in the view's order) within bounds of directories, descriptors
// and entries. The walk takes a directory read ahead when it gets there, or reads it itself as
// ever when it is not (yet) read. Written once above the hosts, over the listings a host half
// reads (listing.h); a host half's searches record and claim through what is declared here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ahead/listing.h"

// The read-ahead's record of one directory: a search the walk holds open, or one read ahead.
struct AheadNode;

// What the read-ahead holds of a directory a search is about to start for.
struct AheadClaim {
  AheadNode* Parent = nullptr;  // the record of the search one level up, if the walk came from it
  std::uint32_t Index = 0;      // the directory's place among that search's subdirectories
  bool Recordable = false;      // whether the search may be recorded, for its subdirectories
  AheadNode* Ready =
      nullptr;  // the directory read ahead, now the walk's: its listing is the search
};

// Claims the directory name below the search recorded as parent (null: a search the read-ahead
// has no parent for), waiting while a thread reads it. Gives a claim to nothing when the
// read-ahead does not run.
AheadClaim ClaimSearchAhead(AheadNode* parent, std::string_view name);

// The listing of a directory read ahead that the walk claimed.
const DirListing& ClaimedListing(const AheadNode& node);

// Records a search the walk read itself, so that the subdirectories it may enter (names in the
// view's order) are read ahead. It takes over dir (whose handle is fd), which is then closed by
// CloseSearchAhead; dosLength is the length of the search's directory in the view, which the
// masks below it extend. Gives null, dir left to the caller, when it is not recorded.
AheadNode* RecordSearchAhead(const AheadClaim& claim, HostDirectoryStream* dir, int fd,
                             std::size_t dosLength, std::string_view pattern, std::uint8_t attrs,
                             const std::vector<std::string>& subdirs);

// OfferListingAhead and WatchMaskTops, which the look below the tops of masks asks, are in
// platform.h.

// Ends a recorded search: what was read ahead below it is dropped, and its directory closed.
void CloseSearchAhead(AheadNode* node);

// Gives back every descriptor and listing the read-ahead holds, waiting for its threads to let
// go of theirs, and stops it for the rest of the run: a process out of descriptors keeps them for
// the walk. Gives true when it held any.
bool ReleaseSearchesAhead();

// Ends the run's read-ahead, once every search is closed: what it holds is given back, its threads
// told to stop and joined, and its state freed, so that the next run starts afresh.
void EndSearchAhead();
