// The command line of twinlyst-paths, read the GNU way.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

enum class OutputFormat {
  Lines,  // one path per line, an empty line after each group
  Nul,    // each path ends with NUL, each group with one NUL more
  Json,   // one array of groups, each an array of paths (or of paths with their sizes)
};

// Which file of a group is kept when the others are acted on or left out.
enum class KeepRule {
  First,     // the first the report names
  Oldest,    // the earliest modification time
  Newest,    // the latest modification time
  Shortest,  // the shortest host path
};

// What is done to the other files of each group.
enum class Action { None, Remove, Link, Dedupe };

struct PathsOptions {
  OutputFormat Format = OutputFormat::Lines;
  bool JsonSizes = false;  // --json=sizes: each path with its file's size
  bool Verify = false;
  bool OmitKept = false;
  bool Summary = false;
  KeepRule Keep = KeepRule::First;
  std::vector<std::string> KeepUnder;  // host directories as the host resolves them, first first
  std::vector<std::string> OnlyUnder;  // the acts reach only copies below these, as resolved
  Action Act = Action::None;
  bool DryRun = false;
  bool Empty = false;  // acts on empty files too
  // Links between files of other owners, groups, modes or extended attributes (ACLs among
  // them), and shared extents between files of other owners, groups or modes.
  bool AllowMetadataMix = false;
  bool FromStandardInput = true;
  std::string ReportName;  // the report file, when not standard input
  // The report being read, once it is open: a file the report lists is never acted on when it
  // is the report itself.
  FileIdentity Report;
  bool ReportIsKnown = false;
};

enum class OptionsVerdict { Run, Help, Version, BadUsage };

// Reads the options and the operand; a bad usage is named on standard error.
OptionsVerdict ParseOptions(int argc, char** argv, PathsOptions& options);
// The help text on standard output; gives the output's error code.
int WriteHelp();
// The version lines on standard output; gives the output's error code.
int WriteVersion();
