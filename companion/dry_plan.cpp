/*
 * Remembers each host path's planned fate in one map for the whole run, found again by the exact
 * same string.
 */
#include "companion/dry_plan.h"

#include <unordered_map>

namespace {

struct Plan {
  Planned What = Planned::Nothing;
  FileFacts Facts;
};

std::unordered_map<std::string, Plan>& Plans() {
  static std::unordered_map<std::string, Plan> plans;
  return plans;
}

}  // namespace

void PlanGone(const std::string& host) {
  // Assigning, unlike emplace, lets a later plan for the path replace an earlier one.
  Plans()[host] = Plan{Planned::Gone, FileFacts()};
}

void PlanReplaced(const std::string& host, const FileFacts& facts) {
  Plans()[host] = Plan{Planned::Replaced, facts};
}

Planned PlanFor(const std::string& host, FileFacts& facts) {
  auto found = Plans().find(host);
  if (found == Plans().end()) return Planned::Nothing;
  // A Gone plan holds only default facts, so the caller's stay untouched.
  if (found->second.What == Planned::Replaced) facts = found->second.Facts;
  return found->second.What;
}
