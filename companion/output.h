// Writing the groups of host paths in the chosen format to standard output.
#pragma once

#include <string>
#include <vector>

#include "companion/group_check.h"
#include "companion/options.h"

struct GroupWriter {
  OutputFormat Format = OutputFormat::Lines;
  bool Sizes = false;  // JSON only: each path with its file's size
  long Written = 0;    // groups written so far
};

// Writes one group's files; gives the output's error code.
int WriteGroup(GroupWriter& writer, const std::vector<const GroupFile*>& files);
// Writes what ends the output and hands everything to the host; gives the output's error code.
int EndOutput(GroupWriter& writer);
// Writes one line of parts to standard output and hands it to the host.
int WriteLine(std::initializer_list<std::string_view> parts);
