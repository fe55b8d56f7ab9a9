// The large files below the top of each mask, found ahead of the walk and digested by the pool's
// workers as files kept apart, so that a large file late in the walk's depth-first order (a
// package list of 76 MB near the end of /usr/share) is not digested alone at the end while every
// other worker idles. The run's open takes a digest made ahead only while the file is still the
// one that was read. scan/ only.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct DigestEngine;

// Starts looking below the tops of the masks the read-ahead records, on threads of its own (one
// or two), for the regular files of minSize to maxSize bytes (0: no upper bound) the walk will
// reach. found is told how many were found in a directory, on the looking thread, outside the
// look's lock (the pool wakes as many workers). Once per run; none where the host tells no tops.
void StartLargeFiles(int threads, std::int64_t minSize, std::int64_t maxSize,
                     void (*found)(int count));
// Whether a file found waits that a worker may digest now (DigestLargeFileAhead); without a
// lock. While othersWait (the walk's files wait for the workers), only as many such digests are
// under way at once as there are looking threads.
bool LargeFileToTake(bool othersWait);
// Digests the largest file found that no one has taken, as one stream with engine, on the
// caller's thread: a worker with no file in its lanes. Gives false when it took none.
bool DigestLargeFileAhead(DigestEngine& engine, bool othersWait);
// The digest made ahead of the open file, waiting while it is being made; false when none was
// made of the file as it is now (its identity, size, modification and change times), and then
// none will be.
bool DigestMadeAhead(ByteFile& file, unsigned char* digest);
// Stops the look at the end of a run: what it holds is given back, digests under way end, and
// its threads are told to stop and joined. The workers may still ask it afterwards.
void StopLargeFiles();
// Stops it if need be and frees its state, once no worker asks it, so that the next run starts
// afresh.
void EndLargeFiles();
// Waits until nothing is left to look through, digesting with engine on the caller's thread
// what is found meanwhile; gives how many files were digested. For tests.
int AwaitLargeFiles(DigestEngine& engine);
