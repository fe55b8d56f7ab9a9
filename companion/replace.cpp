// Removing a copy, or replacing it by a hard link to the kept file, where a name is changed only
// after it is checked to be the file that was compared, and the old copy is checked once more
// under a name of ours before it goes.
#include <string>

#include "companion/act_steps.h"
#include "companion/messages.h"

namespace {

// The directory of a placed file, with its slash, for messages that name an entry of it.
std::string DirectoryOf(const PlacedFile& file) {
  return std::string(HostDirectoryOf(file.HostPath));
}

// Takes back a temporary link that was never renamed over the copy: the copy stays as it was.
// The name is removed only while it is the kept file's, which it was made for.
Outcome Undo(KeptFile& kept, PlacedFile& copy, const std::string& temporary, Outcome outcome) {
  FileFacts left;
  int code = FactsOfName(copy, temporary, left);
  if (code == 0 && left.Identity == kept.Facts.Identity) code = RemoveName(copy, temporary);
  if (code == 0) return outcome;
  return Failed("cannot remove the temporary link " + DirectoryOf(copy) + temporary, code);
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

// Whether the act holds a lease on the copy under way.
bool Leased = false;

// Whether the old copy, under the name it was moved to, may go: still the file compared,
// unwritten, and, under a lease, opened by no one meanwhile. An open that found the copy by its
// name before it was moved waits for the lease, and would get a file without a name after it.
Outcome MovedCopyState(PlacedFile& copy, const std::string& moved, const FileFacts& compared) {
  FileFacts there;
  if (FactsOfName(copy, moved, there) != 0 || there.Identity != compared.Identity ||
      !CopyUnwritten(copy, compared)) {
    return Skipped(Skip::Changed);
  }
  return Leased && LeaseBroken(copy.File) ? Skipped(Skip::InUse) : Done();
}

// A copy moved aside that may not go: its own name back, or where that cannot be, the name it
// waits under.
Outcome PutBack(PlacedFile& copy, const std::string& aside, Outcome outcome) {
  int code = MoveBack(copy, aside);
  if (code == 0) return outcome;
  return Failed("cannot move it back; it is " + DirectoryOf(copy) + aside, code);
}

// Without a rename that refuses to overwrite, the name is removed right after the last check.
Outcome RemoveInPlace(PlacedFile& copy) {
  int code = RemoveName(copy, copy.Name);
  return code == 0 ? Done() : Failed("cannot remove", code);
}

// The copy's name is moved to one of ours first, which no one else knows: what it names there
// is what is removed, and a copy found other than compared goes back to its name.
Outcome RemoveChecked(KeptFile& kept, PlacedFile& copy, const FileFacts& compared) {
  Outcome checked = LastCheck(kept, copy, compared);
  if (checked.What != Outcome::Kind::Done) return checked;
  std::string aside;
  int code = MoveAside(copy, aside);
  if (code == ErrNotSupported) return RemoveInPlace(copy);
  if (code != 0) return Failed("cannot remove", code);
  Outcome state = MovedCopyState(copy, aside, compared);
  if (state.What != Outcome::Kind::Done) return PutBack(copy, aside, state);
  code = RemoveName(copy, aside);
  if (code != 0) return PutBack(copy, aside, Failed("cannot remove", code));
  return Done();
}

// The rename without an exchange: a rename between two names of one file does nothing and
// succeeds, when the copy's name was made the kept file's meanwhile, and the temporary name is
// still there.
Outcome RenameInPlace(KeptFile& kept, PlacedFile& copy, const std::string& temporary) {
  int code = RenameOver(copy, temporary);
  if (code != 0) return Undo(kept, copy, temporary, Failed("cannot rename over it", code));
  FileFacts left;
  if (FactsOfName(copy, temporary, left) == 0) return Undo(kept, copy, temporary, Done());
  return Done();
}

// After the exchange the copy's name names the kept file and the old copy waits under the
// temporary name: it goes only when it is still the copy compared, unwritten; otherwise the
// names are exchanged back.
Outcome FinishExchange(KeptFile& kept, PlacedFile& copy, const std::string& temporary,
                       const FileFacts& compared) {
  FileFacts left;
  int code = FactsOfName(copy, temporary, left);
  if (code == 0 && left.Identity == kept.Facts.Identity) {
    return Undo(kept, copy, temporary, Done());
  }
  Outcome state = code == 0 ? MovedCopyState(copy, temporary, compared) : Skipped(Skip::Changed);
  if (state.What == Outcome::Kind::Done) {
    code = RemoveName(copy, temporary);
    if (code == 0) return Done();
    return Failed("linked, but cannot remove the old copy " + DirectoryOf(copy) + temporary, code);
  }
  code = ExchangeNames(copy, temporary);
  if (code != 0) {
    return Failed("cannot put it back; it is " + DirectoryOf(copy) + temporary +
                      " and its name the kept file's",
                  code);
  }
  return Undo(kept, copy, temporary, state);
}

// The kept file's data is put on the disk before the last check: a rename over a name waits
// for the data of the file renamed on some file systems (ext4), and a write to the copy in that
// time would go with it.
Outcome LinkChecked(KeptFile& kept, PlacedFile& copy, const FileFacts& compared,
                    const std::string& temporary) {
  Outcome checked = LastCheck(kept, copy, compared);
  if (checked.What != Outcome::Kind::Done) return Undo(kept, copy, temporary, checked);
  int code = ExchangeNames(copy, temporary);
  if (code == ErrNotSupported) return RenameInPlace(kept, copy, temporary);
  if (code != 0) return Undo(kept, copy, temporary, Failed("cannot rename over it", code));
  return FinishExchange(kept, copy, temporary, compared);
}

// A copy that another program holds open may be written to at any moment: it is left alone.
// Where the host grants the lease, no one else can open it until the act is over.
template <typename Act>
Outcome UnderLease(PlacedFile& copy, Act act) {
  int lease = HoldWriteLease(copy.File);
  if (lease == ErrInUse) return Skipped(Skip::InUse);
  Leased = lease == 0;
  Outcome outcome = act();
  if (Leased) DropWriteLease(copy.File);
  Leased = false;
  return outcome;
}

}  // namespace

Outcome RemoveCopy(KeptFile& kept, PlacedFile& copy, const FileFacts& compared) {
  return UnderLease(copy, [&] { return RemoveChecked(kept, copy, compared); });
}

// The kept file is linked under a fresh name beside the copy and exchanged with it, so that the
// copy's name always names a whole file: the copy until the exchange, the kept file after it.
Outcome LinkCopy(KeptFile& kept, PlacedFile& copy, const FileFacts& compared) {
  return UnderLease(copy, [&] {
    int code = SyncFileData(kept.Placed.File);
    if (code != 0 && code != ErrNotSupported) {
      return Failed("cannot put the kept file's data on the disk", code);
    }
    std::string temporary;
    code = LinkBeside(kept.Placed, copy, temporary);
    if (code != 0) return RefusedLink(code);
    return LinkChecked(kept, copy, compared, temporary);
  });
}
