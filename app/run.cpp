#include "app/run.h"

#include "app/hints.h"
#include "app/settings.h"
#include "cli/cli.h"
#include "report/file_entry.h"
#include "report/report.h"
#include "scan/pipeline.h"
#include "scan/scan.h"
#include "texts/texts.h"

namespace {

// The summary line goes to the console stream, never to the report's destination. The count is
// every accepted file, also those that could not be opened and so have no entry.
void WriteSummary() {
  IoCheck(WriteText(StdOut, FinishedText));
  IoCheck(WriteChar(StdOut, ' '));
  IoCheck(WriteNumber(StdOut, FileList->Count + UnopenedFiles));
  IoCheck(WriteChar(StdOut, ' '));
  IoCheck(WriteText(StdOut, FilesText));
  IoCheck(WriteLineEnd(StdOut));
}

}  // namespace

void Run() {
  OpenMode = 0;
  FileList = NewListOf<FileEntry>();
  LoadTexts();
  StartDigests();
  ParseArguments();
  EndDigests();
  HintUnreadCount();
  if (Settings.Verbosity < 2) WriteSummary();
  ReportDuplicates();
  EndProgram(0);
}
