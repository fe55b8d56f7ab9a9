#include "companion/group_check.h"

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "companion/dry_plan.h"
#include "companion/messages.h"
#include "companion/progress.h"
#include "companion/verify.h"
#include "platform/platform.h"

namespace {

// How many paths were checked, and how many of them named something on this host.
long PathsChecked = 0;
long PathsNamingSomething = 0;

// One file of the group that is still in the running.
struct Candidate {
  GroupFile File;
  Digest Sum = {};  // with verify only
};

// Spreads both halves of an identity, for groups of many thousand files.
struct IdentityHash {
  std::size_t operator()(const FileIdentity& identity) const {
    return std::hash<std::uint64_t>()(identity.Volume * 0x9E3779B97F4A7C15u ^ identity.Index);
  }
};

// The files a group has met so far, by host path and by identity, each with the report's line
// that named it first. A second path to one file (a path named twice, a hard link, the other side
// of a bind mount) is no copy of it: deleting "the other one" would delete the only one.
struct GroupFiles {
  std::unordered_map<std::string, long> Paths;
  std::unordered_map<FileIdentity, long, IdentityHash> Files;
};

// Records key as named on line; gives the line that named it before, or 0 when it is new.
template <typename Lines, typename Key>
long EarlierLine(Lines& lines, const Key& key, long line) {
  auto [seen, added] = lines.emplace(key, line);
  return added ? 0 : seen->second;
}

// Names a file left out.
void Drop(const PathsOptions& options, const ReportItem& item, std::string_view path,
          std::initializer_list<std::string_view> why) {
  NameFile(options, item, path, why);
}

// Names a file that could not be found or read.
void DropFailed(const PathsOptions& options, const ReportItem& item, std::string_view path,
                int code) {
  if (code == ErrFileNotFound || code == ErrPathNotFound) {
    Drop(options, item, path, {"gone"});
  } else {
    Drop(options, item, path, {"unreadable (", ErrorWords(code), ")"});
  }
}

// Opens an item's file as twinlyst opened it (through the view, a regular file only, no link
// followed) and asks the open file which file it is; sameAs is set when the group holds that
// file already. With verify the file is digested from this very open, so the bytes judged are
// those of the file identified. Nothing is read without verify. A name a dry run planned to
// replace has the facts of the file planned for it.
int LookAtFile(const ReportItem& item, const PathsOptions& options, GroupFiles& files, long& sameAs,
               Candidate& candidate, const FileFacts* planned) {
  bool verify = options.Verify;
  ByteFile file;
  int code = OpenRead(file, item.Path);
  if (code != 0) return code;
  code = FactsOfOpen(file, candidate.File.Facts);
  if (code == 0 && planned != nullptr) candidate.File.Facts = *planned;
  if (code == 0) sameAs = EarlierLine(files.Files, candidate.File.Facts.Identity, item.Line);
  if (code == 0 && sameAs == 0 && verify) {
    code = DigestOpenFile(file, candidate.Sum);
    ProgressStep(1, candidate.File.Facts.Size);
  }
  int closed = CloseFile(file);
  return code != 0 ? code : closed;
}

// Looks at one item of the group: whether its file stays in the running, or is another path of
// a file taken already; else the reason why not is named on standard error. A drive that is no
// place of this host (on Linux all but C:, its root; a report made on Windows may name others) is
// named so, not "gone".
enum class Taken { Yes, No, OtherName };

Taken TakeItem(const ReportItem& item, const PathsOptions& options, GroupFiles& files,
               Candidate& candidate, long& sameAs, bool& someFailed) {
  candidate.File.Item = &item;
  std::string& host = candidate.File.Host;
  ++PathsChecked;
  if (!DriveMapsToHost(item.Path[0])) {
    char drive[] = {UpperAscii(item.Path[0]), ':', '\0'};
    Drop(options, item, item.Path,
         {"drive ", drive, " does not map to this host (only C: is its root)"});
    someFailed = true;
    return Taken::No;
  }
  int code = HostPathOf(item.Path, host);
  if (code == 0) ++PathsNamingSomething;
  // A name a dry run would have removed is gone, as the real run finds it: with no host path.
  FileFacts planned;
  Planned plan = code == 0 && options.DryRun ? PlanFor(host, planned) : Planned::Nothing;
  if (plan == Planned::Gone) code = ErrFileNotFound;
  if (code != 0) {
    DropFailed(options, item, item.Path, code);
    someFailed = true;
    return Taken::No;
  }
  sameAs = EarlierLine(files.Paths, host, item.Line);
  bool samePath = sameAs != 0;
  if (!samePath) {
    code = LookAtFile(item, options, files, sameAs, candidate,
                      plan == Planned::Replaced ? &planned : nullptr);
  }
  if (code != 0) {
    DropFailed(options, item, host, code);
    someFailed = true;
    return Taken::No;
  }
  bool acting = options.Act != Action::None;
  if (sameAs != 0 && acting && !samePath) return Taken::OtherName;
  if (sameAs != 0) {
    Drop(options, item, host, {"the same file as line ", std::to_string(sameAs)});
    return Taken::No;
  }
  if (acting && options.ReportIsKnown && candidate.File.Facts.Identity == options.Report) {
    Drop(options, item, host, {"the report being read, never acted on"});
    return Taken::No;
  }
  return Taken::Yes;
}

// Keeps the files that have the group's digest.
void KeepGroupDigest(std::vector<Candidate>& candidates, const PathsOptions& options,
                     bool& someFailed) {
  if (candidates.empty()) return;
  std::vector<Digest> digests;
  for (const Candidate& c : candidates) digests.push_back(c.Sum);
  const Digest group = digests[GroupDigestIndex(digests)];
  std::vector<Candidate> alike;
  for (Candidate& c : candidates) {
    if (c.Sum == group) {
      alike.push_back(std::move(c));
    } else {
      Drop(options, *c.File.Item, c.File.Host, {"changed"});
      someFailed = true;
    }
  }
  candidates = std::move(alike);
}

}  // namespace

bool NoPathNamedAnything() {
  return PathsChecked > 0 && PathsNamingSomething == 0;
}

void NameFile(const PathsOptions& options, const ReportItem& item, std::string_view path,
              std::initializer_list<std::string_view> why) {
  std::string line = std::to_string(item.Line);
  std::string reason;
  for (std::string_view part : why) reason.append(part);
  Complain({ReportLabel(options), ":", line, ": ", path, ": ", reason});
}

void NameOtherNames(const PathsOptions& options, const GroupFile& file) {
  std::string line = std::to_string(file.Item->Line);
  for (const OtherName& other : file.OtherNames) {
    Drop(options, *other.Item, other.Host, {"the same file as line ", line});
  }
}

std::vector<GroupFile> CheckGroup(const ReportGroup& group, const PathsOptions& options,
                                  bool& someFailed) {
  GroupFiles files;
  std::vector<Candidate> candidates;
  std::unordered_map<long, std::size_t> byLine;  // the candidate each taken line is
  for (const ReportItem& item : group) {
    // A stop signal during the acts ends the run before the next file is read; the group is
    // not judged, and nothing is said of it.
    if (StopSignalled()) return {};
    Candidate candidate;
    long sameAs = 0;
    switch (TakeItem(item, options, files, candidate, sameAs, someFailed)) {
      case Taken::Yes:
        byLine.emplace(item.Line, candidates.size());
        candidates.push_back(std::move(candidate));
        break;
      case Taken::OtherName: {
        auto first = byLine.find(sameAs);
        if (first != byLine.end()) {
          candidates[first->second].File.OtherNames.push_back({&item, candidate.File.Host});
        } else {
          Drop(options, item, candidate.File.Host,
               {"the same file as line ", std::to_string(sameAs)});
        }
        break;
      }
      case Taken::No: break;
    }
  }
  if (options.Verify) KeepGroupDigest(candidates, options, someFailed);
  std::vector<GroupFile> kept;
  if (candidates.size() < 2) {
    for (const Candidate& c : candidates) {
      NameOtherNames(options, c.File);
      Drop(options, *c.File.Item, c.File.Host, {"no copy left"});
    }
    return kept;
  }
  for (Candidate& c : candidates) kept.push_back(std::move(c.File));
  return kept;
}
