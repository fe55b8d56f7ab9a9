// Mapping one group of the report to the host's files, and verifying them.
#pragma once

#include <string>
#include <vector>

#include "companion/options.h"
#include "companion/report_reader.h"
#include "platform/platform.h"

// Another path of the group that reaches the same file: a hard link, or the file seen through
// a bind mount.
struct OtherName {
  const ReportItem* Item = nullptr;
  std::string Host;
};

// One file of a group as its check found it.
struct GroupFile {
  const ReportItem* Item = nullptr;
  std::string Host;  // its host path
  FileFacts Facts;   // what the open file was when it was checked
  // For the acts, the group's other paths of this file, in the report's order: a copy is a
  // file, and every name of it goes.
  std::vector<OtherName> OtherNames;
};

// The group's regular files that are still there (with verify: that still have the group's
// digest), each file once however many of its paths the group names, in the report's order, or
// none when fewer than two are left. Every file left out is named on standard error with the
// reason; someFailed is set when a file could not be found, opened, read or verified. For the
// acts, a path of a file met before joins that file's OtherNames, and the report itself is left
// out; a dry run sees the names it planned to change as changed.
std::vector<GroupFile> CheckGroup(const ReportGroup& group, const PathsOptions& options,
                                  bool& someFailed);

// Whether no path of the groups checked so far named anything on this host, though some were
// checked: a report made on another host (Linux's drive C: on Windows, Windows' drives on Linux).
bool NoPathNamedAnything();

// Names the other paths of a file that are left alone as the same file as its first path.
void NameOtherNames(const PathsOptions& options, const GroupFile& file);

// Names a file of the report on standard error: the report's line, the file's path and why.
void NameFile(const PathsOptions& options, const ReportItem& item, std::string_view path,
              std::initializer_list<std::string_view> why);
