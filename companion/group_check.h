// Mapping one group of the report to the host's files, and verifying them.
#pragma once

#include <string>
#include <vector>

#include "companion/options.h"
#include "companion/report_reader.h"

// The host paths of the group's regular files that are still there (with verify: that still have
// the group's digest), each file once however many of its paths the group names, in the report's
// order, or none when fewer than two are left. Every file left out is named on standard error
// with the reason; someFailed is set when a file could not be found, opened, read or verified.
std::vector<std::string> CheckGroup(const ReportGroup& group, const PathsOptions& options,
                                    bool& someFailed);
