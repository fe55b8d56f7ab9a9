// What one line of a report holds.
#pragma once

#include <string_view>

enum class LineKind { Group, Item, Malformed };

// Tells a report's line (without its line end) apart: a group line "#N", an item line "K) path"
// whose path is an absolute DOS-view path of at most 255 characters, or neither. For an item,
// path is its path; for a malformed line, why says what is wrong.
LineKind ClassifyLine(std::string_view line, std::string_view& path, std::string_view& why);
