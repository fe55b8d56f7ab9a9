#include "scan/walk_place.h"

#include <new>
#include <vector>

struct WalkPlace {
  StopPlace* Stack = nullptr;
  int Uses = 0;          // the steps queued from it and not yet taken back
  bool Current = false;  // the walk may still queue steps from where it was captured
};

namespace {

// How deep the walk is: the place of a step queued at one depth of one walk from the top is the
// same call stack in every directory at that depth, for the walk enters each level from one call,
// so it is captured once per depth, kind and walk, not once per directory (a capture walks the
// stack: 1.5 % of a run over /usr/share on one CPU).
int Depth = 0;

// The place captured for one kind of step at each depth of the walk under way; none once the walk
// is back at the top.
std::vector<WalkPlace*> Sites[2];

void FreeIfUnused(WalkPlace* place) {
  if (place->Uses > 0 || place->Current) return;
  FreeStopPlace(place->Stack);
  place->~WalkPlace();
  FreeBlock(place);
}

// The walk has left the place: it is freed once no step uses it.
void Retire(WalkPlace*& place) {
  if (place == nullptr) return;
  place->Current = false;
  FreeIfUnused(place);
  place = nullptr;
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
  for (std::vector<WalkPlace*>& sites : Sites) {
    for (WalkPlace*& site : sites) Retire(site);
  }
}

__attribute__((noinline)) WalkPlace* UseWalkPlace(StepKind kind) {
  // A step queued outside any walk (no level entered, so none is left to retire it) has a place of
  // its own, freed when the step is taken back.
  if (Depth == 0) return NewPlace(false, 1);
  std::vector<WalkPlace*>& sites = Sites[kind == StepKind::File ? 1 : 0];
  if (sites.size() <= static_cast<std::size_t>(Depth)) sites.resize(Depth + 1u, nullptr);
  WalkPlace*& site = sites[static_cast<std::size_t>(Depth)];
  if (site == nullptr) site = NewPlace(true, 0);
  ++site->Uses;
  return site;
}

void DropWalkPlace(WalkPlace* place) {
  --place->Uses;
  FreeIfUnused(place);
}

void ReportWalkPlace(const WalkPlace* place) {
  SetStopPlace(place != nullptr ? place->Stack : nullptr);
}
