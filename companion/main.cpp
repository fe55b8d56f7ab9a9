// twinlyst-paths: the host paths of the files a Twinlyst report groups, for the host's pipelines,
// and the acts on the copies among them.
#include <new>
#include <vector>

#include "companion/act.h"
#include "companion/group_check.h"
#include "companion/keep_rule.h"
#include "companion/messages.h"
#include "companion/options.h"
#include "companion/output.h"
#include "companion/progress.h"
#include "companion/report_reader.h"
#include "platform/platform.h"

namespace {

// The platform's stops report on standard output, where they would pass for paths; the only stop
// this program can meet is the want of memory, so it says so here and ends as in trouble.
void StopHere() {
  ProgressEnd();
  Complain({"not enough memory"});
  EndProgram(StatusTrouble);
}

// Ends the run after output that was written in full, or as in trouble. A write that failed is
// named by what standard output is now, where that tells more than the host's error: a reader
// that has gone, a descriptor that is closed.
[[noreturn]] void EndAfterOutput(int code, int status) {
  ProgressEnd();
  if (code != 0) {
    int state = ProbeStandardOutput();
    Complain({"standard output: ", ErrorWords(state != 0 ? state : code)});
    status = StatusTrouble;
  }
  EndProgram(status);
}

// A count with its noun: "1 group", "2 groups".
std::string Counted(std::int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// What --summary counts.
struct CopiesTaken {
  long Groups = 0;
  long Copies = 0;
  std::int64_t Bytes = 0;
};

// Counts a group's files but the kept one as its copies.
void CountCopies(const std::vector<GroupFile>& files, std::size_t kept, CopiesTaken& taken) {
  ++taken.Groups;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i == kept) continue;
    ++taken.Copies;
    taken.Bytes += files[i].Facts.Size;
  }
}

// A size as a person reads it, beside the exact bytes: "280423666 bytes (267.4 MiB)".
std::string SizeWords(std::int64_t bytes) {
  std::string exact = Counted(bytes, "byte", "bytes");
  if (bytes < 1024) return exact;
  constexpr const char* Units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  int unit = 0;
  // Tenths of the unit, rounded, so that 1023.96 KiB reads 1.0 MiB and not 1024.0 KiB.
  std::int64_t tenths = (bytes * 10 + 512) / 1024;
  while (tenths >= 10240 && unit < 5) {
    tenths = (tenths + 512) / 1024;
    ++unit;
  }
  return exact + " (" + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " +
         Units[unit] + ")";
}

// The one line of --summary.
int WriteCopiesTaken(const CopiesTaken& taken) {
  return WriteLine({Counted(taken.Groups, "group", "groups"), ", ",
                    Counted(taken.Copies, "copy", "copies"), ", ", SizeWords(taken.Bytes),
                    " in the copies"});
}

// The files of a group that a listing writes: all, or all but the kept one.
std::vector<const GroupFile*> Listed(const std::vector<GroupFile>& files,
                                     const PathsOptions& options) {
  std::size_t kept = options.OmitKept ? KeptIndex(files, options) : files.size();
  std::vector<const GroupFile*> listed;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i != kept) listed.push_back(&files[i]);
  }
  return listed;
}

// A report of another host's paths names each of them gone; what they have in common is said once.
void NameAnotherHostsReport() {
  if (NoPathNamedAnything()) {
    Complain({"no path of the report names anything on this host: was it made on another one?"});
  }
}

// Checks and writes every group, or counts them for the summary, then ends the run.
[[noreturn]] void ListGroups(const std::vector<ReportGroup>& groups, const PathsOptions& options) {
  GroupWriter writer;
  writer.Format = options.Format;
  writer.Sizes = options.JsonSizes;
  bool someFailed = false;
  CopiesTaken taken;
  ProgressStart(groups, options.Verify ? 1 : 0);
  for (const ReportGroup& group : groups) {
    std::vector<GroupFile> files = CheckGroup(group, options, someFailed);
    ProgressGroupDone();
    if (files.empty()) continue;
    if (options.Summary) {
      CountCopies(files, KeptIndex(files, options), taken);
      continue;
    }
    int code = WriteGroup(writer, Listed(files, options));
    if (code != 0) EndAfterOutput(code, StatusTrouble);
  }
  ProgressEnd();
  NameAnotherHostsReport();
  int code = options.Summary ? WriteCopiesTaken(taken) : EndOutput(writer);
  EndAfterOutput(code, someFailed ? StatusSomeLeft : StatusDone);
}

// A run stopped by a signal ends after the act under way, with its tally, as the signal would
// have ended it.
[[noreturn]] void EndStopped(const ActTally& tally, const PathsOptions& options) {
  ProgressEnd();
  Complain({"stopped by a signal, after the act under way was finished"});
  WriteTally(tally, options);
  EndByStopSignal();
}

// Checks every group and acts on its copies, then ends the run. Standard output is proved
// writable before the first act, and a failed line ends the run before the next one.
[[noreturn]] void ActOnGroups(const std::vector<ReportGroup>& groups, const PathsOptions& options) {
  PrepareActSignals();
  int code = ProbeStandardOutput();
  if (code != 0) EndAfterOutput(code, StatusTrouble);
  ActTally tally;
  bool someFailed = false;
  ProgressStart(groups, options.Verify ? 2 : 1);
  for (const ReportGroup& group : groups) {
    std::vector<GroupFile> files = CheckGroup(group, options, someFailed);
    if (StopSignalled()) EndStopped(tally, options);
    if (!files.empty()) {
      bool stopped = false;
      code = ActOnGroup(files, KeptIndex(files, options), options, tally, stopped);
      if (code != 0) {
        WriteTally(tally, options);
        EndAfterOutput(code, StatusTrouble);
      }
      if (stopped) EndStopped(tally, options);
    }
    ProgressGroupDone();
  }
  ProgressEnd();
  NameAnotherHostsReport();
  WriteTally(tally, options);
  int status = someFailed || tally.SkippedFiles() > 0 ? StatusSomeLeft : StatusDone;
  EndAfterOutput(FlushOutput(StdOut), tally.Failed > 0 ? StatusTrouble : status);
}

}  // namespace

// The platform's start is not made: its Ctrl-C handling ends a run with status 0, which a script
// must not take for a complete list.
int main(int argc, char** argv) {
  StartHostTool(argc, argv);
  // The files a group's check opens are opened for reading only; those acted on are opened for
  // what their act needs (OpenPlaced's PlaceFor).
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
  if (!ReadReport(options, groups, options.Report, options.ReportIsKnown)) {
    EndProgram(StatusTrouble);
  }
  if (options.Act != Action::None) ActOnGroups(groups, options);
  ListGroups(groups, options);
}
