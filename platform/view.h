// What both host halves of the platform share about names in the view; platform/ only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// The view's order of the names of one directory: ASCII letters folded to lower case, raw bytes
// breaking ties.
bool ViewOrder(std::string_view a, std::string_view b);

// Whether a name can be written in the view: no backslash, CR or LF (which would break the
// report's lines), and no NUL (which would cut the host's name short).
bool Addressable(std::string_view name);

// Of names that differ only in case (sorted in the view's order), keeps one: the name itself when
// it is written in lower case, otherwise the first in the view's order (what resolving the
// lower-cased name finds).
void CollapseCase(std::vector<std::string>& names);
// The rule CollapseCase follows: whether, of two names that differ only in case, candidate (later
// in the view's order) is kept in place of chosen.
bool KeptOverInCase(std::string_view candidate, std::string_view chosen);

// ExpandPath against the current drive's current directory (such as "D:\pics", whose drive is
// the current drive) and, through driveDir, each other drive's own (a drive whose directory it
// does not give, or every other drive when driveDir is null, starts from its root).
ShortString ExpandPathAmong(std::string_view p, std::string_view currentDir,
                            std::string (*driveDir)(char drive), bool longNames);

// Whether a search for attrs delivers an entry with attr: entries with the hidden, system, volume
// or directory bit only when attrs holds that bit.
bool AttributesAdmit(std::uint8_t attr, std::uint8_t attrs);

// Ends a search that could not start with its code in SearchStatus. Handles or memory that run
// out, or a disk that fails, are never a directory that cannot be read: they end the run, or the
// walk would pass over a whole subtree in silence.
void EndFailedSearch(int code);

// A search's mask made absolute and split into its directory (ending in a backslash) and its name
// pattern.
void SplitMask(std::string_view mask, ShortString& dir, std::string& pattern);
