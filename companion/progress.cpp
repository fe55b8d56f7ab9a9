#include "companion/progress.h"

#include <algorithm>
#include <string>

#include "platform/platform.h"

namespace {

// The line is drawn again at most this often: a person reads no faster, and a terminal that is
// written to for every file slows the run.
constexpr std::int64_t RedrawMilliseconds = 250;

// Counts of files and bytes.
struct Amount {
  long Files = 0;
  std::int64_t Bytes = 0;
};

struct Progress {
  bool On = false;
  bool Shown = false;
  bool Drawn = false;  // ever
  std::int64_t LastDrawn = 0;
  std::vector<Amount> GroupTotals;
  Amount Total;
  Amount DoneBefore;  // by the groups done
  Amount InGroup;     // by the group under way, at most its total
  std::size_t Group = 0;
};

Progress State;

// A count of bytes the way a person reads it: "12 B", "3.4 MiB".
std::string Bytes(std::int64_t n) {
  static constexpr const char* Units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(n);
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < sizeof Units / sizeof Units[0]) value /= 1024, ++unit;
  if (unit == 0) return std::to_string(n) + " B";
  int tenths = static_cast<int>(value * 10 + 0.5);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + Units[unit];
}

// Writes what erases the line the terminal's cursor is on.
void Erase() {
  int code = WriteText(StdErr, "\r\x1b[K");
  if (code == 0) code = FlushOutput(StdErr);
  (void)code;  // a terminal that cannot be written to shows nothing, which is all it can do
  State.Shown = false;
}

// Draws the line when the last drawing is long enough ago.
void Draw() {
  std::int64_t now = MonotonicMilliseconds();
  if (State.Drawn && now - State.LastDrawn < RedrawMilliseconds) return;
  State.Drawn = true;
  State.LastDrawn = now;
  std::size_t groups = State.GroupTotals.size();
  std::size_t group = State.Group < groups ? State.Group + 1 : groups;
  long files = State.DoneBefore.Files + State.InGroup.Files;
  std::int64_t bytes = State.DoneBefore.Bytes + State.InGroup.Bytes;
  std::string line = "\rgroup " + std::to_string(group) + " of " + std::to_string(groups) + ", " +
                     std::to_string(files) + " of " + std::to_string(State.Total.Files) +
                     " files, " + Bytes(bytes) + " of " + Bytes(State.Total.Bytes) + "\x1b[K";
  int code = WriteText(StdErr, line);
  if (code == 0) code = FlushOutput(StdErr);
  (void)code;
  State.Shown = true;
}

// The files and bytes of one group, each file's size as it is now, once per pass.
Amount GroupAmount(const ReportGroup& group, int passes) {
  Amount amount;
  for (const ReportItem& item : group) {
    std::int64_t size = 0;
    if (SizeInView(item.Path, size) != 0) size = 0;
    amount.Files += passes;
    amount.Bytes += size * passes;
  }
  return amount;
}

}  // namespace

void ProgressStart(const std::vector<ReportGroup>& groups, int passes) {
  State = Progress();
  if (passes == 0 || !StdErrIsTerminal()) return;
  State.On = true;
  for (const ReportGroup& group : groups) {
    State.GroupTotals.push_back(GroupAmount(group, passes));
    State.Total.Files += State.GroupTotals.back().Files;
    State.Total.Bytes += State.GroupTotals.back().Bytes;
  }
  Draw();
}

void ProgressStep(long files, std::int64_t bytes) {
  if (!State.On || State.Group >= State.GroupTotals.size()) return;
  const Amount& total = State.GroupTotals[State.Group];
  State.InGroup.Files = std::min(State.InGroup.Files + files, total.Files);
  State.InGroup.Bytes = std::min(State.InGroup.Bytes + bytes, total.Bytes);
  Draw();
}

void ProgressGroupDone() {
  if (!State.On || State.Group >= State.GroupTotals.size()) return;
  State.DoneBefore.Files += State.GroupTotals[State.Group].Files;
  State.DoneBefore.Bytes += State.GroupTotals[State.Group].Bytes;
  State.InGroup = Amount();
  ++State.Group;
  Draw();
}

void ProgressHide() {
  if (State.Shown) Erase();
}

void ProgressEnd() {
  ProgressHide();
  State.On = false;
}
