// The checks an act makes again right before it changes a name: there is no call that removes
// a name only while it names a given file, so the gap is kept as small as the calls allow.
#include "companion/act_steps.h"

bool NameStillIs(const PlacedFile& file, const FileIdentity& identity) {
  FileFacts now;
  return FactsOfName(file, file.Name, now) == 0 && now.Identity == identity;
}

bool SameWrite(const FileFacts& now, const FileFacts& then) {
  return now.Size == then.Size && now.Modified == then.Modified;
}

// The size and the time of the last write tell a write; the kept file's time of change does
// not serve, since every link made to it changes it.
bool KeptStillHolds(KeptFile& kept) {
  FileFacts now;
  if (FactsOfOpen(kept.Placed.File, now) != 0) return false;
  return SameWrite(now, kept.Facts) && now.Links > 0 &&
         NameStillIs(kept.Placed, kept.Facts.Identity);
}

bool CopyUnchanged(PlacedFile& copy, const FileFacts& compared) {
  FileFacts now;
  if (FactsOfOpen(copy.File, now) != 0) return false;
  return SameWrite(now, compared) && now.Changed == compared.Changed;
}

bool CopyUnwritten(PlacedFile& copy, const FileFacts& compared) {
  FileFacts now;
  if (FactsOfOpen(copy.File, now) != 0) return false;
  return now.Identity == compared.Identity && SameWrite(now, compared);
}

// Device and inode cannot tell a mirror from a copy across devices: overlayfs shows a lower
// file with its own device and the lower inode number, a FUSE pass-through with a device and
// often inode numbers of its own, both with every time passed through. No user can set a time
// of change, so two files of one size with the same times of write and change to the
// nanosecond are one file seen twice; where that cannot tell, a name made in the copy's
// directory that shows in the kept file's marks one directory, and the copy's name there then
// names the kept file itself.
bool IsMirror(KeptFile& kept, PlacedFile& copy, const FileFacts& facts, bool probe) {
  const FileFacts& k = kept.Facts;
  if (facts.Identity.Volume == k.Identity.Volume) return false;
  if (facts.Identity.Index == k.Identity.Index) return true;
  if (SameWrite(facts, k) && facts.Changed == k.Changed) return true;
  bool oneDirectory = false;
  if (!probe || ProbeSameDirectory(copy, kept.Placed, oneDirectory) != 0 || !oneDirectory) {
    return false;
  }
  FileFacts there;
  return FactsOfName(kept.Placed, copy.Name, there) == 0 && there.Identity == k.Identity;
}
