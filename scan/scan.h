// The walk of masks and the digest records of the files it accepts.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

// The attributes every search asks for: read-only, system, directory and archive; never hidden.
constexpr std::uint8_t WalkAttributes = 0x35;

// Walks one mask: its directory's matching files, and every matching subdirectory with the same
// name pattern.
void ScanPath(std::string_view mask);
// Whether an entry's size lies within MinSize and MaxSize (0: no upper limit).
bool SizeAccepted(const SearchEntry& entry);

// Opens one accepted file and hands it to the digest pipeline, which appends its entry to FileList
// in walk order; a file that cannot be opened gets no entry and is counted in UnopenedFiles.
void AddFile(std::string_view path);

// Accepted files that could not be opened: counted in the summary, never in the report.
extern std::int32_t UnopenedFiles;
