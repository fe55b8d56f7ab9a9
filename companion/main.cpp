// twinlyst-paths: the host paths of the files a Twinlyst report groups, for Linux pipelines.
#include <new>
#include <vector>

#include "companion/group_check.h"
#include "companion/messages.h"
#include "companion/options.h"
#include "companion/output.h"
#include "companion/report_reader.h"
#include "platform/platform.h"

namespace {

// The platform's stops report on standard output, where they would pass for paths; the only stop
// this program can meet is the want of memory, so it says so here and ends as in trouble.
void StopHere() {
  Complain({"not enough memory"});
  EndProgram(StatusTrouble);
}

// Ends the run after output that was written in full, or as in trouble.
[[noreturn]] void EndAfterOutput(int code, int status) {
  if (code != 0) {
    Complain({"standard output: ", ErrorWords(code)});
    status = StatusTrouble;
  }
  EndProgram(status);
}

// Checks and writes every group, then ends the run.
[[noreturn]] void WriteGroups(const std::vector<ReportGroup>& groups, const PathsOptions& options) {
  GroupWriter writer;
  writer.Format = options.Format;
  bool someFailed = false;
  for (const ReportGroup& group : groups) {
    std::vector<std::string> paths = CheckGroup(group, options, someFailed);
    if (paths.empty()) continue;
    int code = WriteGroup(writer, paths);
    if (code != 0) EndAfterOutput(code, StatusTrouble);
  }
  EndAfterOutput(EndOutput(writer), someFailed ? StatusSomeLeft : StatusDone);
}

}  // namespace

// The platform's start is not made: its Ctrl-C handling ends a run with status 0, which a script
// must not take for a complete list.
int main(int argc, char** argv) {
  // Nothing is ever written, and files without write permission still open.
  OpenMode = 0;
  SetStopHook(StopHere);
  std::set_new_handler(OutOfMemoryStop);
  PathsOptions options;
  switch (ParseOptions(argc, argv, options)) {
    case OptionsVerdict::Help: EndAfterOutput(WriteHelp(), StatusDone);
    case OptionsVerdict::Version: EndAfterOutput(WriteVersion(), StatusDone);
    case OptionsVerdict::BadUsage: EndProgram(StatusTrouble);
    case OptionsVerdict::Run: break;
  }
  std::vector<ReportGroup> groups;
  if (!ReadReport(options, groups)) EndProgram(StatusTrouble);
  WriteGroups(groups, options);
}
