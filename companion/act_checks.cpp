// The checks an act makes again right before it changes a name: there is no call that removes
// a name only while it names a given file, so the gap is kept as small as the calls allow.
#include "companion/act_steps.h"

bool NameStillIs(const PlacedFile& file, const FileIdentity& identity) {
  FileFacts now;
  return FactsOfName(file, file.Name, now) == 0 && now.Identity == identity;
}

// The size and the time of the last write tell a write; the kept file's time of change does
// not serve, since every link made to it changes it.
bool KeptStillHolds(KeptFile& kept) {
  FileFacts now;
  if (FactsOfOpen(kept.Placed.File, now) != 0) return false;
  bool unwritten = now.Size == kept.Facts.Size && now.Modified == kept.Facts.Modified;
  return unwritten && now.Links > 0 && NameStillIs(kept.Placed, kept.Facts.Identity);
}

bool CopyUnchanged(PlacedFile& copy, const FileFacts& compared) {
  FileFacts now;
  if (FactsOfOpen(copy.File, now) != 0) return false;
  return now.Size == compared.Size && now.Modified == compared.Modified &&
         now.Changed == compared.Changed;
}
