#include "scan/walk_place.h"

#include <cstdint>
#include <new>

struct WalkPlace {
  StopPlace* Stack = nullptr;
  int Uses = 0;          // the steps queued from it and not yet taken back
  bool Current = false;  // the walk is still at the level it was captured at
};

namespace {

// The walk's levels, counted as they are entered and left; a place holds for one count.
std::uint64_t Level = 0;

// The place last captured for one kind of step, and the level it belongs to.
struct Site {
  std::uint64_t Level = 0;
  WalkPlace* Place = nullptr;
};
Site Sites[2];

void FreeIfUnused(WalkPlace* place) {
  if (place->Uses > 0 || place->Current) return;
  FreeStopPlace(place->Stack);
  place->~WalkPlace();
  FreeBlock(place);
}

}  // namespace

void WalkLevelChanged() {
  ++Level;
}

// A capture costs a walk of the stack, so it is made once per level and kind, not once per file.
__attribute__((noinline)) WalkPlace* UseWalkPlace(StepKind kind) {
  Site& site = Sites[kind == StepKind::File ? 1 : 0];
  if (site.Place == nullptr || site.Level != Level) {
    if (site.Place != nullptr) {
      site.Place->Current = false;
      FreeIfUnused(site.Place);
    }
    auto* place = new (AllocBlock(sizeof(WalkPlace))) WalkPlace;
    place->Stack = CaptureStopPlace();
    place->Current = true;
    site.Place = place;
    site.Level = Level;
  }
  ++site.Place->Uses;
  return site.Place;
}

void DropWalkPlace(WalkPlace* place) {
  --place->Uses;
  FreeIfUnused(place);
}

void ReportWalkPlace(const WalkPlace* place) {
  SetStopPlace(place != nullptr ? place->Stack : nullptr);
}
