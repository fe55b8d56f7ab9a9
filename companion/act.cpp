#include "companion/act.h"

#include <string>

#include "companion/act_steps.h"
#include "companion/messages.h"
#include "companion/output.h"
#include "companion/progress.h"
#include "companion/same_bytes.h"

namespace {

// The words of an act, done and to be done.
struct ActWords {
  std::string_view Done;
  std::string_view Would;
};

ActWords WordsOf(Action act) {
  switch (act) {
    case Action::Remove: return {"removed", "would remove"};
    case Action::Link: return {"linked", "would link"};
    case Action::Dedupe: return {"deduped", "would dedupe"};
    case Action::None: break;
  }
  return {"", ""};
}

// A group under way: its kept file, and whether its line has been written yet.
struct GroupActs {
  const GroupFile* KeptEntry = nullptr;
  KeptFile Kept;
  bool Opened = false;     // the kept file is open and is the file checked
  bool KeptNamed = false;  // its line is on standard output
};

// Whether two files may share one inode or its extents: one owner, one group, one mode, unless
// the user allows a mix. A link hands the copy's name the kept file's owner and mode.
bool OwnersAgree(const FileFacts& a, const FileFacts& b, const PathsOptions& options) {
  if (options.AllowOwnerMix || options.Act == Action::Remove) return true;
  return a.Owner == b.Owner && a.Group == b.Group && a.Mode == b.Mode;
}

// The checks that need no byte read: which file it is, whose, where, how large.
Outcome Admit(const KeptFile& kept, const FileFacts& copy, const PathsOptions& options) {
  if (copy.Identity == kept.Facts.Identity) return Skipped(Skip::SameFile);
  if (!OwnersAgree(copy, kept.Facts, options)) return Skipped(Skip::OtherOwner);
  bool sameDevice = copy.Identity.Volume == kept.Facts.Identity.Volume;
  if (options.Act != Action::Remove && !sameDevice) return Skipped(Skip::OtherDevice);
  if (copy.Size != kept.Facts.Size) return Skipped(Skip::Differs);
  if (options.Act == Action::Dedupe && copy.Size == 0) return Skipped(Skip::Empty);
  return Done();
}

// Compares the copy's bytes with the kept file's; both must still be what they were after it.
Outcome Compare(KeptFile& kept, PlacedFile& copy, const FileFacts& facts) {
  bool same = false;
  int code = SameBytes(kept.Placed.File, copy.File, same);
  if (code != 0) return Failed("cannot compare", code);
  if (!same) return Skipped(Skip::Differs);
  if (!CopyUnchanged(copy, facts)) return Skipped(Skip::Changed);
  if (!KeptStillHolds(kept)) return Skipped(Skip::KeptChanged);
  return Done();
}

// The act itself, on a copy found equal.
Outcome Act(KeptFile& kept, PlacedFile& copy, const FileFacts& facts, Action act) {
  switch (act) {
    case Action::Remove: return RemoveCopy(kept, copy, facts);
    case Action::Link: return LinkCopy(kept, copy, facts);
    case Action::Dedupe: return ShareCopy(kept, copy, facts);
    case Action::None: break;
  }
  return Done();
}

// Judges one open copy and acts on it, unless it is a dry run.
Outcome JudgeAndAct(KeptFile& kept, PlacedFile& copy, const GroupFile& entry,
                    const PathsOptions& options) {
  FileFacts facts;
  int code = FactsOfOpen(copy.File, facts);
  if (code != 0) return Failed("cannot look at it", code);
  if (facts.Identity != entry.Facts.Identity) return Skipped(Skip::Changed);
  Outcome outcome = Admit(kept, facts, options);
  if (outcome.What == Outcome::Kind::Done) outcome = Compare(kept, copy, facts);
  if (outcome.What != Outcome::Kind::Done || options.DryRun) return outcome;
  return Act(kept, copy, facts, options.Act);
}

// Opens one copy as the check found it, and judges and acts on it.
Outcome ActOnCopy(KeptFile& kept, const GroupFile& entry, const PathsOptions& options,
                  std::int64_t& bytes) {
  PlacedFile copy;
  int code = OpenPlaced(copy, entry.Item->Path);
  if (code == ErrFileNotFound || code == ErrPathNotFound) return Skipped(Skip::Changed);
  if (code != 0) return Failed("cannot open", code);
  Outcome outcome = JudgeAndAct(kept, copy, entry, options);
  bool lastName = entry.Facts.Links == 1;
  bytes = options.Act == Action::Dedupe || lastName ? entry.Facts.Size : 0;
  code = ClosePlaced(copy);
  if (code != 0 && outcome.What == Outcome::Kind::Done) {
    Complain({entry.Host, ": cannot close: ", ErrorWords(code)});
  }
  return outcome;
}

// Opens the kept file, which must be the file its check found.
void OpenKept(GroupActs& acts) {
  const GroupFile& entry = *acts.KeptEntry;
  if (OpenPlaced(acts.Kept.Placed, entry.Item->Path) != 0) return;
  if (FactsOfOpen(acts.Kept.Placed.File, acts.Kept.Facts) != 0) return;
  acts.Opened = acts.Kept.Facts.Identity == entry.Facts.Identity;
}

// Writes a copy's line, after its group's kept file's line when it is the group's first.
int WriteDone(GroupActs& acts, const GroupFile& entry, const PathsOptions& options) {
  ActWords words = WordsOf(options.Act);
  int code = 0;
  if (!acts.KeptNamed) code = WriteLine({options.DryRun ? "keep " : "kept ", acts.KeptEntry->Host});
  acts.KeptNamed = true;
  if (code == 0) code = WriteLine({options.DryRun ? words.Would : words.Done, " ", entry.Host});
  return code;
}

// Counts an outcome and names it where it belongs: a done act on standard output, the others on
// standard error.
int Record(GroupActs& acts, const GroupFile& entry, const Outcome& outcome, std::int64_t bytes,
           const PathsOptions& options, ActTally& tally) {
  switch (outcome.What) {
    case Outcome::Kind::Done:
      ++tally.Acted;
      tally.Bytes += bytes;
      return WriteDone(acts, entry, options);
    case Outcome::Kind::Skipped:
      ++tally.Skipped[static_cast<int>(outcome.Why)];
      NameFile(options, *entry.Item, entry.Host, {SkipWords(outcome.Why)});
      return 0;
    case Outcome::Kind::Failed:
      ++tally.Failed;
      NameFile(options, *entry.Item, entry.Host, {outcome.Failure, "; left as it was"});
      return 0;
  }
  return 0;
}

}  // namespace

// Once the kept file is found changed, none of the group's copies is touched: the group may no
// longer hold a whole file under the name kept.
int ActOnGroup(const std::vector<GroupFile>& files, std::size_t kept, const PathsOptions& options,
               ActTally& tally) {
  GroupActs acts;
  acts.KeptEntry = &files[kept];
  OpenKept(acts);
  bool keptHolds = acts.Opened;
  int code = 0;
  for (std::size_t i = 0; i < files.size() && code == 0; ++i) {
    if (i == kept) continue;
    std::int64_t bytes = 0;
    Outcome outcome =
        keptHolds ? ActOnCopy(acts.Kept, files[i], options, bytes) : Skipped(Skip::KeptChanged);
    if (outcome.What == Outcome::Kind::Skipped && outcome.Why == Skip::KeptChanged) {
      keptHolds = false;
    }
    code = Record(acts, files[i], outcome, bytes, options, tally);
    ProgressStep(1, files[i].Facts.Size);
  }
  int closed = ClosePlaced(acts.Kept.Placed);
  if (closed != 0) Complain({acts.KeptEntry->Host, ": cannot close: ", ErrorWords(closed)});
  return code;
}
