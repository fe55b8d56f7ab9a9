// Which file of a group is kept.
#pragma once

#include <cstddef>
#include <vector>

#include "companion/group_check.h"
#include "companion/options.h"

// The index of the file to keep: among the files under the first --keep-under directory that
// holds any, else among all, the one the rule picks; of files the rule finds equal, the first
// in the report.
std::size_t KeptIndex(const std::vector<GroupFile>& files, const PathsOptions& options);
