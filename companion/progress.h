// Where a long run is, on standard error when a person watches it there.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "companion/report_reader.h"

// Starts showing the run's progress over the groups, when standard error is a terminal; passes
// is how often each file is read (verified, compared). Elsewhere it shows nothing at all.
void ProgressStart(const std::vector<ReportGroup>& groups, int passes);
// Counts files and bytes done within the group under way.
void ProgressStep(long files, std::int64_t bytes);
// Counts the group under way done, whatever of it was read.
void ProgressGroupDone();
// Erases the progress line before other text reaches the terminal; it is shown again later.
void ProgressHide();
// Erases the progress line for good.
void ProgressEnd();
