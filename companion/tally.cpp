// The outcomes of the acts, and what they came to in the run.
#include <string>

#include "companion/act_steps.h"
#include "companion/messages.h"

namespace {

// A count with its noun: "1 file", "2 files".
std::string Files(long n) {
  // Only exactly 1 takes the singular, so a run that acted on nothing reads "0 files".
  return std::to_string(n) + (n == 1 ? " file" : " files");
}

// The first line of the tally: what was done, to how many files, for how many bytes.
std::string ActedLine(const ActTally& tally, const PathsOptions& options) {
  std::string bytes = std::to_string(tally.Bytes) + (tally.Bytes == 1 ? " byte" : " bytes");
  bool dry = options.DryRun;
  switch (options.Act) {
    case Action::Remove:
      // With 2 files and 4096 bytes, a dry run gives "would remove 2 files, freeing 4096 bytes"
      // and a real one "removed 2 files, 4096 bytes freed".
      return (dry ? "would remove " : "removed ") + Files(tally.Acted) +
             (dry ? ", freeing " + bytes : ", " + bytes + " freed");
    case Action::Link:
      return (dry ? "would link " : "linked ") + Files(tally.Acted) +
             (dry ? ", freeing " + bytes : ", " + bytes + " freed");
    case Action::Dedupe:
      return (dry ? "would dedupe " : "deduped ") + Files(tally.Acted) +
             (dry ? ", sharing " + bytes : ", " + bytes + " shared");
    case Action::None: break;
  }
  return "";
}

// The skipped files by their reasons: "skipped 3 files (differs from the kept file: 2, ...)".
std::string SkippedLine(const ActTally& tally) {
  std::string line = "skipped " + Files(tally.SkippedFiles()) + " (";
  bool first = true;
  // Skip's values index the counts, and Count marks their end: a new reason must stand before it,
  // and its place in the enum sets its place in this line.
  for (int why = 0; why < static_cast<int>(Skip::Count); ++why) {
    if (tally.Skipped[why] == 0) continue;
    line += (first ? "" : ", ") + std::string(SkipWords(static_cast<Skip>(why))) + ": " +
            std::to_string(tally.Skipped[why]);
    first = false;
  }
  return line + ")";
}

}  // namespace

// Rests on a new Outcome having the kind Done, which RemoveCopy and LinkCopy test for before they
// change a name.
Outcome Done() {
  return Outcome();
}

Outcome Skipped(Skip why) {
  Outcome outcome;
  outcome.What = Outcome::Kind::Skipped;
  outcome.Why = why;
  return outcome;
}

// Joins the step and the code's words, as in "cannot remove: " and the reason; the number itself
// is not kept.
Outcome Failed(std::string_view what, int code) {
  Outcome outcome;
  outcome.What = Outcome::Kind::Failed;
  outcome.Failure = std::string(what) + ": " + std::string(ErrorWords(code));
  return outcome;
}

// The words must read well inside SkippedLine's parentheses, before a colon and a count. A reason
// without a case here would be listed with no words.
std::string_view SkipWords(Skip why) {
  switch (why) {
    case Skip::Differs: return "differs from the kept file";
    case Skip::Changed: return "changed since it was checked";
    case Skip::KeptChanged: return "the kept file is gone or changed";
    case Skip::SameFile: return "the kept file itself";
    case Skip::OtherOwner: return "another owner, group or mode than the kept file";
    case Skip::OtherDevice: return "on another file system or mount than the kept file";
    case Skip::TooManyLinks: return "the kept file has all the links its file system allows";
    case Skip::CannotShare: return "its file system cannot share extents";
    case Skip::Empty: return "empty, nothing to share";
    case Skip::Count: break;
  }
  return "";
}

// Summed from the same counts that SkippedLine lists, so the total and the reasons agree.
long ActTally::SkippedFiles() const {
  long n = 0;
  for (long count : Skipped) n += count;
  return n;
}

// The acted line is written even for 0 files. SkippedLine needs the check before it, as with
// nothing skipped it would give "skipped 0 files ()".
void WriteTally(const ActTally& tally, const PathsOptions& options) {
  Complain({ActedLine(tally, options)});
  if (tally.SkippedFiles() > 0) Complain({SkippedLine(tally)});
  if (tally.Failed > 0) Complain({"failed on ", Files(tally.Failed), ", each left as it was"});
}
