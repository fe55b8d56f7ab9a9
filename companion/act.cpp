#include "companion/act.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "companion/act_steps.h"
#include "companion/dry_plan.h"
#include "companion/keep_rule.h"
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
  bool Opened = false;                 // the kept file is open and is the file checked
  bool KeptNamed = false;              // its line is on standard output
  Skip NotOpened = Skip::KeptChanged;  // why the copies are skipped while it is not
};

// Whether two files may share one inode or its extents: one owner, one group, one mode, unless
// the user allows a mix. A link hands the copy's name the kept file's owner and mode.
bool OwnersAgree(const FileFacts& a, const FileFacts& b, const PathsOptions& options) {
  if (options.AllowMetadataMix || options.Act == Action::Remove) return true;
  return a.Owner == b.Owner && a.Group == b.Group && a.Mode == b.Mode;
}

// Whether a link would keep what the copy's name carries beyond its owner and mode: its
// extended attributes, ACLs among them, which the kept file's then replace. Shared extents
// change no attribute.
bool AttributesAgree(KeptFile& kept, PlacedFile& copy, const PathsOptions& options) {
  if (options.AllowMetadataMix || options.Act != Action::Link) return true;
  std::string ofKept;
  std::string ofCopy;
  if (AttributesOf(kept.Placed.File, ofKept) != 0) return false;
  if (AttributesOf(copy.File, ofCopy) != 0) return false;
  return ofKept == ofCopy;
}

// A mirror, named with the kept file's line.
Outcome MirrorOf(const KeptFile& kept) {
  Outcome outcome = Skipped(Skip::Mirror);
  outcome.Words = "the same file as line " + std::to_string(kept.Line) + ", through another mount";
  return outcome;
}

// The rules that leave a copy alone, in the order they are applied; every act applies them
// all, a dry run too, and the README and the manual list them in these words:
//  - empty files, unless --empty is given (spared);
//  - with --only-under, a copy outside every such directory, and a group without a file
//    outside all of them to keep (spared);
//  - a path that is the report being read (left out when the group is checked);
//  - a copy gone, or another file than the one its check found (changed);
//  - the kept file itself by another path, or seen through another mount (a mirror);
//  - for a link or shared extents, another owner, group or mode; for a link, other extended
//    attributes or ACLs (unless --allow-metadata-mix);
//  - for a link or shared extents, another file system or mount;
//  - another size, or other bytes when compared with the kept file's;
//  - a copy or kept file that changed after the compare;
//  - a copy another program holds open (in use), where the host tells, or a kept file that
//    another program holds open for writing where the host refuses it then (Windows);
//  - for shared extents, extents shared already (spared), or none the file system would share.
Outcome Admit(KeptFile& kept, PlacedFile& copy, const FileFacts& facts,
              const PathsOptions& options) {
  if (facts.Identity == kept.Facts.Identity) return Skipped(Skip::SameFile);
  if (IsMirror(kept, copy, facts, options.Act == Action::Remove)) return MirrorOf(kept);
  if (!OwnersAgree(facts, kept.Facts, options)) return Skipped(Skip::OtherOwner);
  if (!AttributesAgree(kept, copy, options)) return Skipped(Skip::OtherAttributes);
  bool sameDevice = facts.Identity.Volume == kept.Facts.Identity.Volume;
  if (options.Act != Action::Remove && !sameDevice) return Skipped(Skip::OtherDevice);
  if (facts.Size != kept.Facts.Size) return Skipped(Skip::Differs);
  if (options.Act == Action::Dedupe && facts.Size == 0) return Skipped(Skip::Empty);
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

// The act itself, on a copy found equal, with the stop signals held back over its calls: an act
// is done whole or not begun.
Outcome Act(KeptFile& kept, PlacedFile& copy, const FileFacts& facts, const PathsOptions& options) {
  if (options.DryRun) {
    return options.Act == Action::Dedupe ? PlanShare(kept, copy, facts) : Done();
  }
  HoldActSignals();
  Outcome outcome = Done();
  switch (options.Act) {
    case Action::Remove: outcome = RemoveCopy(kept, copy, facts); break;
    case Action::Link: outcome = LinkCopy(kept, copy, facts); break;
    case Action::Dedupe: outcome = ShareCopy(kept, copy, facts); break;
    case Action::None: break;
  }
  ReleaseActSignals();
  return outcome;
}

// Judges one open copy and acts on it. A further name of a file judged already is acted on
// when it is still that file, unwritten since its bytes were compared.
Outcome JudgeAndAct(KeptFile& kept, PlacedFile& copy, const GroupFile& entry,
                    const PathsOptions& options, const FileFacts* compared) {
  FileFacts facts;
  int code = FactsOfOpen(copy.File, facts);
  if (code != 0) return Failed("cannot look at it", code);
  if (facts.Identity != entry.Facts.Identity) return Skipped(Skip::Changed);
  if (compared != nullptr) {
    return SameWrite(facts, *compared) ? Act(kept, copy, facts, options) : Skipped(Skip::Changed);
  }
  Outcome outcome = Admit(kept, copy, facts, options);
  if (outcome.What == Outcome::Kind::Done) outcome = Compare(kept, copy, facts);
  if (outcome.What != Outcome::Kind::Done) return outcome;
  return Act(kept, copy, facts, options);
}

// Temporary names an earlier run left where it was stopped between its calls, in a copy's
// directory, looked for once a directory: each is removed while it is another name of the kept
// file, which it was made for, and named otherwise (it may be an old copy).
void TidyLeftovers(KeptFile& kept, PlacedFile& copy) {
  static std::unordered_set<std::string> tidied;
  std::string dir(HostDirectoryOf(copy.HostPath));
  std::vector<std::string> names;
  if (!tidied.insert(dir).second || LeftTemporaryNames(copy, names) != 0) return;
  for (const std::string& name : names) {
    FileFacts facts;
    bool ofKept = FactsOfName(copy, name, facts) == 0 && facts.Identity == kept.Facts.Identity;
    if (ofKept && RemoveName(copy, name) == 0) {
      Complain({dir, name, ": removed, a temporary link an earlier run left"});
    } else {
      Complain(
          {dir, name, ": left by an earlier run that was stopped; look at it, then remove it"});
    }
  }
}

// Opens one name of a copy as the check found it, and judges and acts on it.
Outcome ActOnName(KeptFile& kept, const GroupFile& entry, const std::string& dosPath,
                  const PathsOptions& options, const FileFacts* compared) {
  PlacedFile copy;
  PlaceFor use = options.Act == Action::Dedupe ? PlaceFor::Sharing : PlaceFor::Changing;
  int code = OpenPlaced(copy, dosPath, use);
  if (code == ErrFileNotFound || code == ErrPathNotFound) return Skipped(Skip::Changed);
  if (code == ErrInUse) return Skipped(Skip::InUse);
  if (code != 0) return Failed("cannot open", code);
  if (!options.DryRun) TidyLeftovers(kept, copy);
  Outcome outcome = JudgeAndAct(kept, copy, entry, options, compared);
  code = ClosePlaced(copy);
  if (code != 0 && outcome.What == Outcome::Kind::Done) {
    Complain({copy.HostPath, ": cannot close: ", ErrorWords(code)});
  }
  return outcome;
}

// Opens the kept file, which must be the file its check found. Where another program holds it
// open for writing, Windows refuses the open, and its copies are skipped as its.
void OpenKept(GroupActs& acts) {
  const GroupFile& entry = *acts.KeptEntry;
  acts.Kept.Line = entry.Item->Line;
  int code = OpenPlaced(acts.Kept.Placed, entry.Item->Path, PlaceFor::Keeping);
  if (code == ErrInUse) acts.NotOpened = Skip::KeptInUse;
  if (code != 0) return;
  if (FactsOfOpen(acts.Kept.Placed.File, acts.Kept.Facts) != 0) return;
  acts.Opened = acts.Kept.Facts.Identity == entry.Facts.Identity;
}

// Writes a copy's line, after its group's kept file's line when it is the group's first.
int WriteDone(GroupActs& acts, std::string_view host, const PathsOptions& options) {
  ActWords words = WordsOf(options.Act);
  int code = 0;
  if (!acts.KeptNamed) code = WriteLine({options.DryRun ? "keep " : "kept ", acts.KeptEntry->Host});
  acts.KeptNamed = true;
  if (code == 0) code = WriteLine({options.DryRun ? words.Would : words.Done, " ", host});
  return code;
}

// What a dry run would have changed, for the groups after this one.
void Plan(const GroupActs& acts, const std::string& host, const PathsOptions& options) {
  if (!options.DryRun) return;
  if (options.Act == Action::Remove) PlanGone(host);
  if (options.Act == Action::Link) PlanReplaced(host, acts.Kept.Facts);
}

// Counts an outcome and names it where it belongs: a done act on standard output, the others on
// standard error.
int Record(GroupActs& acts, const ReportItem& item, const std::string& host, const Outcome& outcome,
           const PathsOptions& options, ActTally& tally) {
  switch (outcome.What) {
    case Outcome::Kind::Done:
      ++tally.Acted;
      Plan(acts, host, options);
      return WriteDone(acts, host, options);
    case Outcome::Kind::Skipped:
      ++tally.Skipped[static_cast<int>(outcome.Why)];
      NameFile(options, item, host,
               {outcome.Words.empty() ? SkipWords(outcome.Why) : outcome.Words});
      return 0;
    case Outcome::Kind::Spared: ++tally.Spared[static_cast<int>(outcome.Rule)]; return 0;
    case Outcome::Kind::Failed:
      ++tally.Failed;
      NameFile(options, item, host, {outcome.Failure, "; left as it was"});
      return 0;
  }
  return 0;
}

// The bytes an act on a file with all its names in the report frees: its size when it had no
// name but those, which are gone now. Shared extents are counted as the host measured them.
std::int64_t BytesOf(const GroupFile& entry, const Outcome& first, long namesDone,
                     const PathsOptions& options, ActTally& tally) {
  if (options.Act == Action::Dedupe) return first.Bytes >= 0 ? first.Bytes : entry.Facts.Size;
  auto names = static_cast<long>(entry.OtherNames.size()) + 1;
  if (namesDone < names) return 0;
  if (entry.Facts.Links > static_cast<std::uint64_t>(names)) {
    ++tally.HeldOutside;
    return 0;
  }
  return entry.Facts.Size;
}

// Whether standard output can take the line of one more act: a reader that has gone ends the
// run before an act it would never see. A dry run changes nothing, and its lines fail as any.
int ReadyForAct(const PathsOptions& options) {
  return options.DryRun ? 0 : ProbeStandardOutput();
}

// The rules of the user's that spare a copy before anything is opened.
bool SparedByRule(const GroupFile& entry, const PathsOptions& options, Outcome& outcome) {
  if (entry.Facts.Size == 0 && !options.Empty) {
    outcome = Spared(Spare::EmptyFile);
    return true;
  }
  if (!options.OnlyUnder.empty() && !UnderAny(entry.Host, options.OnlyUnder)) {
    outcome = Spared(Spare::NotUnder);
    return true;
  }
  return false;
}

// Acts on one copy and then on the group's other names of it; a dedupe shares the file once.
int ActOnCopy(GroupActs& acts, const GroupFile& entry, const PathsOptions& options,
              ActTally& tally) {
  Outcome outcome;
  if (!SparedByRule(entry, options, outcome)) {
    outcome = ActOnName(acts.Kept, entry, entry.Item->Path, options, nullptr);
  }
  if (outcome.What == Outcome::Kind::Skipped && outcome.Why == Skip::KeptChanged) {
    acts.Opened = false;
  }
  int code = Record(acts, *entry.Item, entry.Host, outcome, options, tally);
  long namesDone = outcome.What == Outcome::Kind::Done ? 1 : 0;
  bool others = outcome.What == Outcome::Kind::Done && options.Act != Action::Dedupe;
  for (const OtherName& other : entry.OtherNames) {
    if (code != 0 || !others) break;
    code = ReadyForAct(options);
    if (code != 0) break;
    Outcome next = ActOnName(acts.Kept, entry, other.Item->Path, options, &entry.Facts);
    namesDone += next.What == Outcome::Kind::Done ? 1 : 0;
    code = Record(acts, *other.Item, other.Host, next, options, tally);
  }
  if (!others) NameOtherNames(options, entry);
  if (outcome.What == Outcome::Kind::Done) {
    tally.Bytes += BytesOf(entry, outcome, namesDone, options, tally);
  }
  return code;
}

// Counts every file of a group that the rules leave without a file to keep.
void SpareGroup(const std::vector<GroupFile>& files, ActTally& tally) {
  tally.Spared[static_cast<int>(Spare::NoKeptOutside)] += static_cast<long>(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) ProgressStep(1, files[i].Facts.Size);
}

}  // namespace

// Once the kept file is found changed, none of the group's copies is touched: the group may no
// longer hold a whole file under the name kept.
int ActOnGroup(const std::vector<GroupFile>& files, std::size_t kept, const PathsOptions& options,
               ActTally& tally, bool& stopped) {
  if (kept >= files.size()) {
    SpareGroup(files, tally);
    return 0;
  }
  GroupActs acts;
  acts.KeptEntry = &files[kept];
  NameOtherNames(options, files[kept]);
  OpenKept(acts);
  int code = 0;
  for (std::size_t i = 0; i < files.size() && code == 0; ++i) {
    if (i == kept) continue;
    stopped = StopSignalled();
    if (stopped) break;
    code = ReadyForAct(options);
    if (code != 0) break;
    if (acts.Opened) {
      code = ActOnCopy(acts, files[i], options, tally);
    } else {
      code = Record(acts, *files[i].Item, files[i].Host, Skipped(acts.NotOpened), options, tally);
    }
    ProgressStep(1, files[i].Facts.Size);
  }
  int closed = ClosePlaced(acts.Kept.Placed);
  if (closed != 0) Complain({acts.KeptEntry->Host, ": cannot close: ", ErrorWords(closed)});
  return code;
}
