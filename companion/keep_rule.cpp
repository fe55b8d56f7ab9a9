#include "companion/keep_rule.h"

#include <string>
#include <string_view>

namespace {

// Whether a file may be kept: with --only-under, only one outside all of those directories.
bool Keepable(const GroupFile& file, const PathsOptions& options) {
  return options.OnlyUnder.empty() || !UnderAny(file.Host, options.OnlyUnder);
}

// Whether the rule prefers file a to file b, which the report names earlier; equal ones are not.
bool Prefers(KeepRule rule, const GroupFile& a, const GroupFile& b) {
  switch (rule) {
    case KeepRule::First: return false;
    case KeepRule::Oldest: return a.Facts.Modified < b.Facts.Modified;
    case KeepRule::Newest: return a.Facts.Modified > b.Facts.Modified;
    case KeepRule::Shortest: return a.Host.size() < b.Host.size();
  }
  return false;
}

// The files of the first directory that holds any of them; all when none does.
std::vector<std::size_t> Contenders(const std::vector<GroupFile>& files,
                                    const PathsOptions& options) {
  std::vector<std::size_t> chosen;
  for (const std::string& dir : options.KeepUnder) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (HostPathBelow(files[i].Host, dir) && Keepable(files[i], options)) chosen.push_back(i);
    }
    if (!chosen.empty()) return chosen;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (Keepable(files[i], options)) chosen.push_back(i);
  }
  return chosen;
}

}  // namespace

bool UnderAny(std::string_view path, const std::vector<std::string>& dirs) {
  for (const std::string& dir : dirs) {
    if (HostPathBelow(path, dir)) return true;
  }
  return false;
}

std::size_t KeptIndex(const std::vector<GroupFile>& files, const PathsOptions& options) {
  std::vector<std::size_t> contenders = Contenders(files, options);
  if (contenders.empty()) return options.OnlyUnder.empty() ? 0 : files.size();
  std::size_t best = contenders.front();
  for (std::size_t i : contenders) {
    if (Prefers(options.Keep, files[i], files[best])) best = i;
  }
  return best;
}
