// The outcomes of the acts, and what they came to in the run.
#include <string>

#include "companion/act_steps.h"
#include "companion/messages.h"

namespace {

// A count with its noun: "1 file", "2 files".
std::string Files(long n) {
  // Zero takes the plural, so a run that acted on nothing reads "0 files".
  return std::to_string(n) + (n == 1 ? " file" : " files");
}

// The first line of the tally: what was done, to how many files, for how many bytes.
std::string ActedLine(const ActTally& tally, const PathsOptions& options) {
  std::string bytes = std::to_string(tally.Bytes) + (tally.Bytes == 1 ? " byte" : " bytes");
  bool dry = options.DryRun;
  // With 2 files and 4096 bytes, Remove gives "removed 2 files, 4096 bytes freed", or "would
  // remove 2 files, freeing 4096 bytes" in a dry run. None breaks out to the empty string.
  switch (options.Act) {
    case Action::Remove:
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

// Counts by their reasons, after what they add up to: "skipped 3 files (differs from the kept
// file: 2, ...)", "left 2 files alone (empty, which --empty acts on: 2)".
template <typename Reason, int N>
std::string ReasonsLine(std::string_view verb, std::string_view after, const long (&counts)[N],
                        std::string_view (*words)(Reason)) {
  // N is deduced from the array, so its length sets both loops. The counts must stand in the order
  // of the Reason enum, because the index is cast back to a Reason to find its words.
  long total = 0;
  for (long count : counts) total += count;
  std::string line = std::string(verb) + " " + Files(total) + std::string(after) + " (";
  bool first = true;
  for (int reason = 0; reason < N; ++reason) {
    // Reasons that met no file are left out. WriteTally calls this for totals above zero, which
    // keeps the brackets from being empty.
    if (counts[reason] == 0) continue;
    line += (first ? "" : ", ") + std::string(words(static_cast<Reason>(reason))) + ": " +
            std::to_string(counts[reason]);
    // Cleared after a reason is written, not after one passed over, so the first one shown has no
    // comma before it.
    first = false;
  }
  return line + ")";
}

}  // namespace

// A default Outcome stands for success. The byte count is filled in afterwards by whoever knows
// it, as SharePieces and PlanShare do.
Outcome Done() {
  return Outcome();
}

// The reason goes in Why, while Spared puts its own in Rule, so What must be read before either of
// them.
Outcome Skipped(Skip why) {
  Outcome outcome;
  outcome.What = Outcome::Kind::Skipped;
  outcome.Why = why;
  return outcome;
}

Outcome Spared(Spare rule) {
  Outcome outcome;
  outcome.What = Outcome::Kind::Spared;
  outcome.Rule = rule;
  return outcome;
}

// The text is copied into the outcome, so a caller may pass a temporary string, as RefusedPiece
// does with its byte offset. The words for the code follow after a colon.
Outcome Failed(std::string_view what, int code) {
  Outcome outcome;
  outcome.What = Outcome::Kind::Failed;
  outcome.Failure = std::string(what) + ": " + std::string(ErrorWords(code));
  return outcome;
}

// These phrases stand inside the brackets ReasonsLine writes, before a colon and a number, so they
// have no capital or full stop. The views point at literals, which last for the whole run. Count
// is no reason and gives the empty string.
std::string_view SkipWords(Skip why) {
  switch (why) {
    case Skip::Differs: return "differs from the kept file";
    case Skip::Changed: return "changed since it was checked";
    case Skip::KeptChanged: return "the kept file is gone or changed";
    case Skip::KeptInUse: return "the kept file is in use: another program holds it open";
    case Skip::SameFile: return "the kept file itself";
    case Skip::Mirror: return "the kept file seen through another mount";
    case Skip::InUse: return "in use: another program holds it open";
    case Skip::OtherOwner: return "another owner, group or mode than the kept file";
    case Skip::OtherAttributes: return "other extended attributes or ACL than the kept file";
    case Skip::OtherDevice: return "on another file system or mount than the kept file";
    case Skip::TooManyLinks: return "the kept file has all the links its file system allows";
    case Skip::CannotShare: return "its file system cannot share extents";
    case Skip::Empty: return "empty, nothing to share";
    case Skip::NothingShared: return "the file system shared none of its bytes";
    case Skip::Count: break;
  }
  return "";
}

// Worded to fit the same brackets as SkipWords, in a line that begins "left 2 files alone".
std::string_view SpareWords(Spare rule) {
  switch (rule) {
    case Spare::EmptyFile: return "empty, which --empty acts on";
    case Spare::NotUnder: return "outside every --only-under directory";
    case Spare::NoKeptOutside: return "whole group below --only-under";
    case Spare::AlreadyShared: return "already sharing the kept file's extents";
    case Spare::Count: break;
  }
  return "";
}

// Summed afresh on each call, so there is no separate total to keep in step with the counts by
// reason.
long ActTally::SkippedFiles() const {
  long n = 0;
  for (long count : Skipped) n += count;
  return n;
}

long ActTally::SparedFiles() const {
  long n = 0;
  for (long count : Spared) n += count;
  return n;
}

// The first line is written even when nothing was acted on. The others appear when their count is
// above zero, so a run without trouble gives a single line.
void WriteTally(const ActTally& tally, const PathsOptions& options) {
  Complain({ActedLine(tally, options)});
  if (tally.HeldOutside > 0) {
    // The verb follows the count: "1 file still has", "2 files still have".
    Complain({Files(tally.HeldOutside), " still ", tally.HeldOutside == 1 ? "has" : "have",
              " a name outside the report that holds the data"});
  }
  if (tally.SkippedFiles() > 0) Complain({ReasonsLine("skipped", "", tally.Skipped, SkipWords)});
  if (tally.SparedFiles() > 0) {
    Complain({ReasonsLine("left", " alone", tally.Spared, SpareWords)});
  }
  if (tally.Failed > 0) Complain({"failed on ", Files(tally.Failed), ", each left as it was"});
}
