// Writing the groups of host paths in the chosen format to standard output.
#pragma once

#include <string>
#include <vector>

#include "companion/options.h"

struct GroupWriter {
  OutputFormat Format = OutputFormat::Lines;
  long Written = 0;  // groups written so far
};

// Writes one group of two or more paths; gives the output's error code.
int WriteGroup(GroupWriter& writer, const std::vector<std::string>& paths);
// Writes what ends the output and hands everything to the host; gives the output's error code.
int EndOutput(GroupWriter& writer);
