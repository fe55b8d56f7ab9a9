// Reading a Twinlyst report: "#N" group lines, each followed by its "K) path" lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "companion/options.h"
#include "platform/platform.h"

struct ReportItem {
  std::string Path;  // as the report writes it: the file's path in the DOS view
  long Line = 0;     // the report's line that names it
};

using ReportGroup = std::vector<ReportItem>;

// The report's name in messages.
std::string_view ReportLabel(const PathsOptions& options);

// Reads the whole report before anything is written, so that a report that is cut short or
// damaged yields no paths at all. False, with the reason on standard error, when the report
// cannot be read or one of its lines is not a report line.
// A report as a hand may have left it is read as Twinlyst's list files are: a UTF-8 byte-order
// mark at its start is passed over, so are empty lines, and a Ctrl-Z ends it. The identity of
// the file read is set in report (known tells whether it could be asked).
bool ReadReport(const PathsOptions& options, std::vector<ReportGroup>& groups, FileIdentity& report,
                bool& known);
