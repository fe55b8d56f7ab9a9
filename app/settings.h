// The run's process-wide values: the settings from the command line.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct RunSettings {
  std::uint8_t Verbosity = 0;  // 0: progress, summary and report; 1: summary and report; 2: report
  ShortString OutputName;      // the report's file; empty: standard output
  std::int32_t MinSize = 0;    // smallest accepted size in bytes
  std::int32_t MaxSize = 0;    // largest accepted size in bytes; 0: no upper limit
};

// Written only by the first pass over the arguments.
extern RunSettings Settings;

// Writes the help text and a line end to standard output and ends the run with status 0.
[[noreturn]] void ShowHelp();
