// Hints for a person at a terminal: when a run goes otherwise than its user most likely meant
// (a path taken for a switch, a mask that finds nothing, a file that cannot be read), one line on
// standard error says what happened and what to type instead. Standard output and the exit status
// never change, and a standard error that is redirected or piped gets nothing, so a script sees
// exactly what it saw before.
#pragma once

#include <string_view>

#include "platform/platform.h"

// Whether hints are written: standard error is a terminal, and no hint has failed to be written.
bool HintsWanted();
// Writes one hint line, "twinlyst: " and text, to standard error at once (when HintsWanted).
void WriteHint(std::string_view text);
// The words for a failure's code, as the README's table of statuses gives them.
std::string_view ReasonOf(int code);

// The command line as typed, before it is lower-cased: each switch in turn, and the mask being
// walked (an argument, or a list file's line).
void NoteSwitchAsTyped(const ShortString& typed);
void NoteMaskAsTyped(const ShortString& typed);
const ShortString& MaskAsTyped();

// Before the help a switch asked for: names an argument that is a path from the root.
void HintSwitchTakenForPath();
// Before the first walk: masks that look like what a shell makes of an unquoted pattern.
void HintUnquotedPattern();
// A file the walk accepted that could not be opened, in walk order: counted, and named with the
// reason for the first few.
void HintUnreadFile(std::string_view path, int code);
// After the walk: how many accepted files could not be read, when more than were named.
void HintUnreadCount();
// After the report was written to the -o file: its host path, when lower-casing changed its name.
void HintReportPlace();
// Before the stop for a report file that could not be opened or written: the file and why.
void HintReportNotWritten(int code);
