// The command line: switches into the settings, masks and list files into walks.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

// Applies every switch, then walks every mask and list file in command-line order.
void ParseArguments();
// Applies one lower-cased switch argument ("-" or "/" first), or shows the help.
void ParseSwitch(const ShortString& argument);
// Reads a size value, or shows the help.
std::int32_t ParseSize(std::string_view value);
// Reads a size value; false when it is not one.
bool TryParseSize(std::string_view value, std::int32_t& size);
// Walks every line of the list file named by a lower-cased "@" argument ("@" alone: standard
// input).
void ReadListFile(const ShortString& argument);
