#include "scan/walk_place.h"

#include <cstdint>
#include <new>
#include <vector>

struct WalkPlace {
  StopPlace* Stack = nullptr;
  int Uses = 0;          // the steps queued from it and not yet taken back
  bool Current = false;  // the walk may still queue steps from where it was captured
};

namespace {

// How deep the walk is, and its walks from the top so far: the place of a step queued at one depth
// of one walk from the top is the same call stack in every directory at that depth, for the walk
// enters each level from one call, so it is captured once per depth, kind and walk, not once per
// directory (a capture walks the stack: 1.5 % of a run over /usr/share on one CPU).
int Depth = 0;
std::uint64_t Walk = 0;

// The place last captured for one kind of step at one depth, and the walk it belongs to.
struct Site {
  std::uint64_t Walk = 0;
  WalkPlace* Place = nullptr;
};
std::vector<Site> Sites[2];

void FreeIfUnused(WalkPlace* place) {
  if (place->Uses > 0 || place->Current) return;
  FreeStopPlace(place->Stack);
  place->~WalkPlace();
  FreeBlock(place);
}

// The walk has left the place: it is freed once no step uses it.
void Retire(Site& site) {
  if (site.Place == nullptr) return;
  site.Place->Current = false;
  FreeIfUnused(site.Place);
  site.Place = nullptr;
}

// A place of the stack as it is now, captured in UseWalkPlace's own frame, into which it is
// always inlined, so that the capture starts at the same caller either way.
__attribute__((always_inline)) inline WalkPlace* NewPlace(bool current, int uses) {
  auto* place = new (AllocBlock(sizeof(WalkPlace))) WalkPlace;
  place->Stack = CaptureStopPlace();
  place->Current = current;
  place->Uses = uses;
  return place;
}

}  // namespace

void WalkLevelEntered() {
  ++Depth;
}

void WalkLevelLeft() {
  if (--Depth > 0) return;
  // Back at the top, the next walk may come from another call: every place is captured again.
  ++Walk;
  for (std::vector<Site>& sites : Sites) {
    for (Site& site : sites) Retire(site);
  }
}

__attribute__((noinline)) WalkPlace* UseWalkPlace(StepKind kind) {
  // A step queued outside any walk (no level entered, so none is left to retire it) has a place of
  // its own, freed when the step is taken back.
  if (Depth == 0) return NewPlace(false, 1);
  std::vector<Site>& sites = Sites[kind == StepKind::File ? 1 : 0];
  if (sites.size() <= static_cast<std::size_t>(Depth)) sites.resize(Depth + 1u);
  Site& site = sites[static_cast<std::size_t>(Depth)];
  if (site.Place == nullptr || site.Walk != Walk) {
    Retire(site);
    site.Place = NewPlace(true, 0);
    site.Walk = Walk;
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
