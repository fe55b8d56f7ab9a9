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

}  // namespace

// Piece by piece, each advancing by what the host says it shared; a piece the host finds
// different is left as it is, with the pieces before it, which were equal.
Outcome ShareCopy(KeptFile& kept, PlacedFile& copy, const FileFacts& compared) {
  if (!KeptStillHolds(kept)) return Skipped(Skip::KeptChanged);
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
  return Done();
}
