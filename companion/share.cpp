// Sharing the kept file's extents with a copy through the host, which compares the bytes itself.
#include <algorithm>
#include <string>

#include "companion/act_steps.h"

namespace {

// Older Btrfs shares at most this much per request and says nothing of the rest; every file
// system takes it.
constexpr std::int64_t PieceSize = 16 * 1024 * 1024;

// The skip or failure a refused piece stands for; a file system that cannot share refuses the
// first piece.
Outcome RefusedPiece(int code, std::int64_t offset) {
  if (code == ErrNotSupported && offset == 0) return Skipped(Skip::CannotShare);
  if (code == ErrNotSameDevice) return Skipped(Skip::OtherDevice);
  return Failed("cannot share extents at byte " + std::to_string(offset), code);
}

// Piece by piece, each advancing by what the host says it shared; a piece the host finds
// different is left as it is, with the pieces before it, which were equal. Gives the bytes the
// host says it shared.
Outcome SharePieces(KeptFile& kept, PlacedFile& copy, const FileFacts& compared) {
  std::int64_t offset = 0;
  while (offset < compared.Size) {
    std::int64_t length = std::min(PieceSize, compared.Size - offset);
    std::int64_t shared = 0;
    bool differs = false;
    int code = ShareExtents(kept.Placed.File, copy.File, offset, length, shared, differs);
    if (code != 0) return RefusedPiece(code, offset);
    if (differs) return Skipped(Skip::Changed);
    if (shared <= 0) {
      return Failed("the host stopped sharing at byte " + std::to_string(offset), ErrNotSupported);
    }
    offset += shared;
  }
  Outcome done = Done();
  done.Bytes = offset;
  return done;
}

// What the extents say before a dedupe: nothing there to share (holes, inline data), or all of
// it shared already; Done when there is something to share.
Outcome BeforeSharing(const SharedExtents& extents) {
  if (extents.Data == 0) return Skipped(Skip::NothingShared);
  if (extents.Shared >= extents.Data) return Spared(Spare::AlreadyShared);
  return Done();
}

}  // namespace

// The host's count of bytes shared is the length asked, holes and inline data among them, and
// a second run's again: where the file system tells its extents, the bytes counted are those
// that share the kept file's places after the dedupe and did not before.
Outcome ShareCopy(KeptFile& kept, PlacedFile& copy, const FileFacts& compared) {
  if (!KeptStillHolds(kept)) return Skipped(Skip::KeptChanged);
  SharedExtents before;
  bool mapped = ExtentsSharedWith(kept.Placed.File, copy.File, compared.Size, before) == 0;
  Outcome outcome = mapped ? BeforeSharing(before) : Done();
  if (outcome.What != Outcome::Kind::Done) return outcome;
  outcome = SharePieces(kept, copy, compared);
  SharedExtents after;
  if (outcome.What != Outcome::Kind::Done || !mapped ||
      ExtentsSharedWith(kept.Placed.File, copy.File, compared.Size, after) != 0) {
    return outcome;
  }
  outcome.Bytes = after.Shared - before.Shared;
  if (outcome.Bytes > 0) return outcome;
  return after.Shared > 0 ? Spared(Spare::AlreadyShared) : Skipped(Skip::NothingShared);
}

Outcome PlanShare(KeptFile& kept, PlacedFile& copy, const FileFacts& compared) {
  SharedExtents now;
  if (ExtentsSharedWith(kept.Placed.File, copy.File, compared.Size, now) != 0) return Done();
  Outcome outcome = BeforeSharing(now);
  if (outcome.What == Outcome::Kind::Done) outcome.Bytes = now.Data - now.Shared;
  return outcome;
}
