// The command line of twinlyst-paths, read the GNU way.
#pragma once

#include <string>

enum class OutputFormat {
  Lines,  // one path per line, an empty line after each group
  Nul,    // each path ends with NUL, each group with one NUL more
  Json,   // one array of groups, each an array of paths
};

struct PathsOptions {
  OutputFormat Format = OutputFormat::Lines;
  bool Verify = false;
  bool FromStandardInput = true;
  std::string ReportName;  // the report file, when not standard input
};

enum class OptionsVerdict { Run, Help, Version, BadUsage };

// Reads the options and the operand; a bad usage is named on standard error.
OptionsVerdict ParseOptions(int argc, char** argv, PathsOptions& options);
// The help text on standard output; gives the output's error code.
int WriteHelp();
// The version lines on standard output; gives the output's error code.
int WriteVersion();
