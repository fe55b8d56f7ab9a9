// Removing a copy, or replacing it by a hard link to the kept file, where a name is changed only
// after it is checked to be the file that was compared.
#include <string>

#include "companion/act_steps.h"
#include "companion/messages.h"

namespace {

// Takes back a temporary link that was never renamed over the copy: the copy stays as it was.
// The name is removed only while it is the kept file's, which it was made for.
Outcome Undo(KeptFile& kept, PlacedFile& copy, const std::string& temporary, Outcome outcome) {
  FileFacts left;
  int code = FactsOfName(copy, temporary, left);
  if (code == 0 && left.Identity == kept.Facts.Identity) code = RemoveName(copy, temporary);
  if (code == 0) return outcome;
  std::string dir = copy.HostPath.substr(0, copy.HostPath.rfind('/') + 1);
  return Failed("cannot remove the temporary link " + dir + temporary, code);
}

// The skip a refused link stands for, or a failure.
Outcome RefusedLink(int code) {
  if (code == ErrNotSameDevice) return Skipped(Skip::OtherDevice);
  if (code == ErrTooManyLinks) return Skipped(Skip::TooManyLinks);
  if (code == ErrFileNotFound) return Skipped(Skip::KeptChanged);
  return Failed("cannot link", code);
}

// The last check before a name is changed: both files still what they were compared as.
Outcome LastCheck(KeptFile& kept, PlacedFile& copy, const FileFacts& compared) {
  if (!NameStillIs(copy, compared.Identity) || !CopyUnchanged(copy, compared)) {
    return Skipped(Skip::Changed);
  }
  if (!KeptStillHolds(kept)) return Skipped(Skip::KeptChanged);
  return Done();
}

}  // namespace

Outcome RemoveCopy(KeptFile& kept, PlacedFile& copy, const FileFacts& compared) {
  Outcome checked = LastCheck(kept, copy, compared);
  if (checked.What != Outcome::Kind::Done) return checked;
  int code = RemoveName(copy, copy.Name);
  return code == 0 ? Done() : Failed("cannot remove", code);
}

// The kept file is linked under a fresh name beside the copy and renamed over it, so that the
// copy's name always names a whole file: the copy until the rename, the kept file after it.
Outcome LinkCopy(KeptFile& kept, PlacedFile& copy, const FileFacts& compared) {
  std::string temporary;
  int code = LinkBeside(kept.Placed.File, copy, temporary);
  if (code != 0) return RefusedLink(code);
  Outcome checked = LastCheck(kept, copy, compared);
  if (checked.What != Outcome::Kind::Done) return Undo(kept, copy, temporary, checked);
  code = RenameOver(copy, temporary);
  if (code != 0) return Undo(kept, copy, temporary, Failed("cannot rename over it", code));
  // A rename between two names of one file does nothing and succeeds: the copy's name was made
  // the kept file's meanwhile, and the temporary name is still there.
  FileFacts left;
  if (FactsOfName(copy, temporary, left) == 0) return Undo(kept, copy, temporary, Done());
  return Done();
}
