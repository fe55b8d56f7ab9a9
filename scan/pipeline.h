// The digests of the accepted files, computed by a pool of workers while the walk goes on and
// taken back strictly in walk order: a progress line is written, and an entry appended, only when
// everything before it is done, so every byte a run writes is what one worker would write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

// Starts the workers: as many as the CPUs the process may run on (0), or the given count. With
// one, the run's own thread digests: each file at once, or, in lanes, whenever the walk would
// wait for its files; with two in lanes, it is one of the two.
void StartDigests(int workers = 0);
// Writes a progress line in its place in the walk order.
void QueueProgressLine(const ShortString& dir);
// Writes a hint for a person at a terminal (app/hints.h) in its place in the walk order.
void QueueHint(std::string text);
// Whether the workers open the files, rather than the walk as it prepares them.
bool WorkersOpenFiles();
// Hands over a prepared file of an accepted path, whose size the search saw, or the code of its
// failed preparation; it is opened and digested on a worker, and its entry follows everything
// queued before. A run out of handles or memory, or on a failing disk, cannot go on; any other
// failure to open leaves the file unopened, counted in UnopenedFiles.
void QueueFile(PreparedOpen* file, int prepareCode, std::string_view path, std::int64_t size);
// Takes back every file still in flight, in order; the run's stops do it too.
void FinishDigests();
// Ends the pool once the walk is over: every file taken back, the read-ahead's and the large
// files' threads ended, the workers told to stop and joined, everything the pool holds freed. A
// walk after it starts a pool of its own.
void EndDigests();
