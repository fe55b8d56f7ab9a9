#include "companion/group_check.h"

#include <string_view>
#include <unordered_map>

#include "companion/messages.h"
#include "companion/verify.h"
#include "platform/platform.h"

namespace {

// One file of the group that is still in the running.
struct Candidate {
  const ReportItem* Item;
  std::string Host;
};

// Names a file left out: the report's line, the file's path and why.
void Drop(const PathsOptions& options, const ReportItem& item, std::string_view path,
          std::initializer_list<std::string_view> why) {
  std::string line = std::to_string(item.Line);
  std::string reason;
  for (std::string_view part : why) reason.append(part);
  Complain({ReportLabel(options), ":", line, ": ", path, ": ", reason});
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

// The group's files that resolve to a host file, each host file once: a file named twice would
// be listed as its own copy, and deleting "the other one" would delete the only one.
std::vector<Candidate> MapGroup(const ReportGroup& group, const PathsOptions& options,
                                bool& someFailed) {
  std::vector<Candidate> mapped;
  std::unordered_map<std::string, long> firstLine;
  for (const ReportItem& item : group) {
    std::string host;
    int code = HostPathOf(item.Path, host);
    if (code != 0) {
      DropFailed(options, item, item.Path, code);
      someFailed = true;
      continue;
    }
    auto [seen, added] = firstLine.emplace(host, item.Line);
    if (!added) {
      Drop(options, item, host, {"the same file as line ", std::to_string(seen->second)});
      continue;
    }
    mapped.push_back(Candidate{&item, std::move(host)});
  }
  return mapped;
}

// Keeps the files that can be read and that have the group's digest.
void VerifyGroup(std::vector<Candidate>& candidates, const PathsOptions& options,
                 bool& someFailed) {
  std::vector<Candidate> readable;
  std::vector<Digest> digests;
  for (Candidate& c : candidates) {
    Digest digest;
    int code = DigestFile(c.Item->Path, digest);
    if (code != 0) {
      DropFailed(options, *c.Item, c.Host, code);
      someFailed = true;
      continue;
    }
    readable.push_back(std::move(c));
    digests.push_back(digest);
  }
  candidates.clear();
  if (readable.empty()) return;
  const Digest group = digests[GroupDigestIndex(digests)];
  for (std::size_t i = 0; i < readable.size(); ++i) {
    if (digests[i] == group) {
      candidates.push_back(std::move(readable[i]));
    } else {
      Drop(options, *readable[i].Item, readable[i].Host, {"changed"});
      someFailed = true;
    }
  }
}

}  // namespace

std::vector<std::string> CheckGroup(const ReportGroup& group, const PathsOptions& options,
                                    bool& someFailed) {
  std::vector<Candidate> candidates = MapGroup(group, options, someFailed);
  if (options.Verify) VerifyGroup(candidates, options, someFailed);
  std::vector<std::string> paths;
  if (candidates.size() < 2) {
    for (const Candidate& c : candidates) Drop(options, *c.Item, c.Host, {"no copy left"});
    return paths;
  }
  for (Candidate& c : candidates) paths.push_back(std::move(c.Host));
  return paths;
}
