// What one line of a report holds.
#pragma once

#include <cstddef>
#include <string_view>

// The longest line a report holds: an item's number (at most 10 digits, as the report counts in
// 31 bits), ") " and a path of 255 characters. A longer line is damaged, whatever its start.
constexpr std::size_t LongestReportLine = 10 + 2 + 255;

enum class LineKind { Group, Item, Malformed };

// Tells a report's line (without its line end) apart: a group line "#N", an item line "K) path"
// whose path is an absolute DOS-view path of at most 255 characters, or neither. For an item,
// path is its path; for a malformed line, why says what is wrong.
LineKind ClassifyLine(std::string_view line, std::string_view& path, std::string_view& why);

// Whether a line that is no report line looks like what twinlyst writes beside a report on
// standard output at -v0 and -v1: a progress line ("C:\dir\..."), or the summary after its
// empty line. A report made with a redirection of such a run holds them.
bool LooksLikeProgress(std::string_view line);
