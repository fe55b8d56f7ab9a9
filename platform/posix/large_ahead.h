// The large files digested ahead of the walk (see SetLargeFilesAhead): the read-ahead's side of
// it, and what the tests wait for. platform/posix only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Looks for large files below a search the walk opened with no search above it (the top of a
// mask), with its pattern and attributes; dosLength is the length of its directory in the view.
// The directory is not taken over: a descriptor of its own is kept while it is looked through.
void LargeFilesAheadBelow(int dirFd, std::size_t dosLength, std::string_view pattern,
                          std::uint8_t attrs);

// Says that the walk has closed the search LargeFilesAheadBelow was given (dirFd still open):
// nothing more below it is looked through or read.
void LargeFilesAheadEnded(int dirFd);

// Gives back every descriptor held for the large files ahead, waiting for its threads to let go,
// and stops them for the rest of the run. Gives true when it held any.
bool ReleaseLargeFilesAhead();

// Ends the run's large files ahead, once the walk is over: what they hold is given back, their
// threads told to stop and joined, and their state freed, so that the next run starts afresh.
void EndLargeFilesAhead();

// Waits until nothing is left to look through or digest ahead, for tests; gives how many files
// were digested so far.
int AwaitLargeFilesAhead();
