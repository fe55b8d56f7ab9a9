// Acting on the copies of a group: removing them, or replacing them by hard links to the kept
// file or by its shared extents, each only after its bytes were compared with the kept file's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "companion/group_check.h"
#include "companion/options.h"

// Why a copy was left as it was: it may not be a copy, or acting on it could cost a file or
// take away what it carries. Each of these leaves the status 1.
enum class Skip {
  Differs,          // its bytes are not the kept file's
  Changed,          // it is gone, or another file or other bytes, since it was checked or compared
  KeptChanged,      // the kept file is gone, moved or written to
  KeptInUse,        // another program holds the kept file open (Windows: for writing)
  SameFile,         // it is the kept file itself
  Mirror,           // the kept file itself, seen through another mount
  InUse,            // another program holds it open
  OtherOwner,       // a link or shared extents would mix owners, groups or modes
  OtherAttributes,  // a link would take its extended attributes or ACL away
  OtherDevice,      // on another file system or mount than the kept file
  TooManyLinks,     // the kept file has as many names as its file system allows
  CannotShare,      // its file system cannot share extents
  Empty,            // no bytes to share
  NothingShared,    // the file system shared none of its bytes
  Count,
};

// Why a copy was spared by a rule of the user's (or one the user can lift): no fault of the
// copy's, so the status stays as it is.
enum class Spare {
  EmptyFile,      // it is empty, and --empty was not given
  NotUnder,       // it lies outside every --only-under directory
  NoKeptOutside,  // its whole group lies below --only-under directories
  AlreadyShared,  // it shares the kept file's extents already
  Count,
};

// What the acts of a run came to.
struct ActTally {
  long Acted = 0;          // copies removed, linked or deduped (or that would be)
  std::int64_t Bytes = 0;  // bytes freed (or shared)
  long Skipped[static_cast<int>(Skip::Count)] = {};
  long Spared[static_cast<int>(Spare::Count)] = {};
  long Failed = 0;       // copies the host refused an act on, each left as it was
  long HeldOutside = 0;  // copies acted on whose data a name outside the report still holds

  long SkippedFiles() const;
  long SparedFiles() const;
};

// Acts on every file of the group but the kept one, each named on standard output when it is
// done and on standard error when it is skipped or the act fails. Gives standard output's error
// code.
int ActOnGroup(const std::vector<GroupFile>& files, std::size_t kept, const PathsOptions& options,
               ActTally& tally, bool& stopped);

// The tally on standard error: the files acted on and the bytes, the files skipped by reason.
void WriteTally(const ActTally& tally, const PathsOptions& options);
