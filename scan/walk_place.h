// The walk's place: the call stack from which a step (a progress line, a file) was queued, kept
// until the step is taken back, so that a stop for the step reports the same lines whichever call
// takes it back and however many workers run. The steps queued from one level share one place.
#pragma once

#include "platform/platform.h"

struct WalkPlace;

enum class StepKind { Progress, File };

// Says that the walk has entered or left a level: the stack below the pipeline has changed. A
// level is entered from one call, so the stack at one depth is the same until the walk has left
// its top.
void WalkLevelEntered();
void WalkLevelLeft();
// The place of the step of this kind being queued now, with one use more.
WalkPlace* UseWalkPlace(StepKind kind);
// A step taken back: one use less; the place is freed once neither a step nor a level uses it.
void DropWalkPlace(WalkPlace* place);
// Makes the stops report this place (null: their own stack).
void ReportWalkPlace(const WalkPlace* place);
