// Which file of a group is kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "companion/group_check.h"
#include "companion/options.h"

// The index of the file to keep: among the files under the first --keep-under directory that
// holds any, else among all, the one the rule picks; of files the rule finds equal, the first
// in the report. With --only-under only a file outside all of its directories is kept, and
// files.size() means the group has none.
std::size_t KeptIndex(const std::vector<GroupFile>& files, const PathsOptions& options);
// Whether a host path lies below one of the directories.
bool UnderAny(std::string_view path, const std::vector<std::string>& dirs);
