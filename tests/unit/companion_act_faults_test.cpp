// The acts on a copy with the host's link, rename, unlink and FIDEDUPERANGE failing, or the
// files changed under them, at each step: afterwards the group still has its kept file, and the
// copy is either untouched or an exact copy of it.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "companion/act.h"
#include "companion/group_check.h"
#include "platform/posix/syscalls.h"
#include "tests/support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

// The host calls an act makes that a row interferes with.
enum class Call { Link, Rename, Unlink, Ioctl };

// What a row does at the nth call of one kind: makes it fail with an error, or first runs an
// interference and then makes the call.
struct Step {
  Call Which = Call::Link;
  int At = 1;                    // the call's number among its kind, from 1
  int Error = 0;                 // the errno it fails with; 0: it is made
  std::function<void()> Before;  // run right before the call is made
};

// Run right after the active step's rename was made.
std::function<void()> AfterRename;

// The row under way, and how often each call was made.
const Step* Active = nullptr;
int Calls[4] = {};
bool Fired = false;

// Whether the active step is at this call; counts the call.
bool StepHere(Call which) {
  int n = ++Calls[static_cast<int>(which)];
  if (Active == nullptr || Active->Which != which || Active->At != n) return false;
  Fired = true;
  if (Active->Before) Active->Before();
  return Active->Error != 0;
}

int LinkAt(int fromDir, const char* from, int toDir, const char* to, int flags) {
  if (StepHere(Call::Link)) return errno = Active->Error, -1;
  return HostCalls.LinkAt(fromDir, from, toDir, to, flags);
}
int RenameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  if (StepHere(Call::Rename)) return errno = Active->Error, -1;
  const Step* step = Active;
  bool here = step != nullptr && step->Which == Call::Rename &&
              step->At == Calls[static_cast<int>(Call::Rename)];
  int result = HostCalls.RenameAt(fromDir, from, toDir, to, flags);
  if (here && AfterRename) AfterRename();
  return result;
}
int UnlinkAt(int dir, const char* name, int flags) {
  if (StepHere(Call::Unlink)) return errno = Active->Error, -1;
  return HostCalls.UnlinkAt(dir, name, flags);
}

// The rows write to the copy from this very process, whose open a lease of its own would keep
// waiting: the host grants none here, and the acts go on without.
int NoLease(int, int) {
  return errno = EINVAL, -1;
}

// The pieces FIDEDUPERANGE was asked for, and what the fake host answers: shares up to Grant
// bytes of each (0: the whole piece), or gives Status for the destination.
struct DedupeAnswer {
  std::uint64_t Grant = 0;
  std::int32_t Status = FILE_DEDUPE_RANGE_SAME;
  int Error = 0;         // of the whole request
  bool Nothing = false;  // "same", and 0 bytes shared: what a fatal signal leaves
};
DedupeAnswer Answer;
std::vector<std::pair<std::uint64_t, std::uint64_t>> Pieces;

// A file system that shares extents, as far as the act can see.
int Ioctl(int, unsigned long request, void* arg) {
  if (request != FIDEDUPERANGE) return errno = ENOTTY, -1;
  StepHere(Call::Ioctl);
  if (Answer.Error != 0) return errno = Answer.Error, -1;
  auto* range = static_cast<file_dedupe_range*>(arg);
  Pieces.emplace_back(range->src_offset, range->src_length);
  file_dedupe_range_info& info = range->info[0];
  info.status = Answer.Status;
  std::uint64_t grant = Answer.Grant == 0 ? range->src_length : Answer.Grant;
  bool shares = Answer.Status == FILE_DEDUPE_RANGE_SAME && !Answer.Nothing;
  info.bytes_deduped = shares ? std::min<std::uint64_t>(grant, range->src_length) : 0;
  return 0;
}

// What a row expects of the copy and the tally.
enum class Expect { Done, Skipped, Failed };

// One group of a kept file and its copy in a fresh directory, checked and acted on.
struct Scene {
  Scene() {
    tree.File("dir/kept.txt", Bytes);
    tree.File("dir/copy.txt", Bytes);
    keptInode = Inode("dir/kept.txt");
    copyInode = Inode("dir/copy.txt");
  }

  ino_t Inode(const std::string& rel) const {
    struct stat st;
    return lstat(tree.Host(rel).c_str(), &st) == 0 ? st.st_ino : 0;
  }

  // Checks and acts on the group of the two files, with the step active during the act only;
  // between comes whatever a test does after the check and before the act.
  ActTally Act(Action act, const Step* step, Skip* why = nullptr,
               const std::function<void()>& between = {}) {
    group = {{tree.Dos("dir/kept.txt", true), 2}, {tree.Dos("dir/copy.txt", true), 3}};
    PathsOptions options;
    options.Act = act;
    bool someFailed = false;
    std::vector<GroupFile> files = CheckGroup(group, options, someFailed);
    EXPECT_EQ(files.size(), 2u);
    if (between) between();
    ActTally tally;
    Active = step;
    if (files.size() == 2) {
      bool stopped = false;
      EXPECT_EQ(ActOnGroup(files, 0, options, tally, stopped), 0);
      EXPECT_FALSE(stopped);
    }
    Active = nullptr;
    for (int i = 0; why != nullptr && i < static_cast<int>(Skip::Count); ++i) {
      if (tally.Skipped[i] > 0) *why = static_cast<Skip>(i);
    }
    return tally;
  }

  // The names in the files' directory besides the two.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tree.Host("dir"))) {
      std::string name = entry.path().filename();
      if (name != "kept.txt" && name != "copy.txt") names.push_back(name);
    }
    return names;
  }

  // The kept file is there with its bytes; the copy is untouched, or after a done act gone or
  // the kept file itself.
  void ExpectNoFileLost(Expect outcome) const {
    EXPECT_EQ(Inode("dir/kept.txt"), keptInode);
    EXPECT_EQ(tree.Read("dir/kept.txt"), Bytes);
    ino_t copy = Inode("dir/copy.txt");
    if (outcome == Expect::Done) {
      EXPECT_TRUE(copy == 0 || copy == keptInode);
    } else {
      EXPECT_EQ(copy, copyInode);
      EXPECT_EQ(tree.Read("dir/copy.txt"), Bytes);
    }
  }

  static constexpr const char* Bytes = "the same bytes in both files\n";
  TempTree tree;
  ReportGroup group;
  ino_t keptInode = 0;
  ino_t copyInode = 0;
};

// Checks the tally against the row's outcome.
void ExpectTally(const ActTally& tally, Expect outcome) {
  EXPECT_EQ(tally.Acted, outcome == Expect::Done ? 1 : 0);
  EXPECT_EQ(tally.SkippedFiles(), outcome == Expect::Skipped ? 1 : 0);
  EXPECT_EQ(tally.Failed, outcome == Expect::Failed ? 1 : 0);
}

// The host calls of every test here go through the fakes, which pass them on unless a row says.
class ActFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    Sys.LinkAt = LinkAt;
    Sys.RenameAt = RenameAt;
    Sys.UnlinkAt = UnlinkAt;
    Sys.Ioctl = Ioctl;
    Sys.SetLease = NoLease;
    std::fill(std::begin(Calls), std::end(Calls), 0);
    Fired = false;
    Answer = DedupeAnswer();
    Pieces.clear();
  }
  void TearDown() override {
    Sys = HostCalls;
    Active = nullptr;
  }
};

// An unlink that always fails, for the take-back of a temporary name.
int FailingUnlinkAt(int, const char*, int) {
  ++Calls[static_cast<int>(Call::Unlink)];
  return errno = EIO, -1;
}

TEST_F(ActFaults, EveryStepThatFailsLeavesTheCopyAsItWas) {
  const struct {
    std::string Name;
    Action Act;
    Step At;
    Expect Outcome;
    bool TemporaryLeft;  // the take-back itself was refused
  } cases[] = {
      {"link: no space", Action::Link, {Call::Link, 1, ENOSPC, {}}, Expect::Failed, false},
      {"link: no permission", Action::Link, {Call::Link, 1, EPERM, {}}, Expect::Failed, false},
      {"link: another mount", Action::Link, {Call::Link, 1, EXDEV, {}}, Expect::Skipped, false},
      {"link: the link limit", Action::Link, {Call::Link, 1, EMLINK, {}}, Expect::Skipped, false},
      {"link: the temporary name taken, so the next one is made",
       Action::Link,
       {Call::Link, 1, EEXIST, {}},
       Expect::Done,
       false},
      {"rename refused", Action::Link, {Call::Rename, 1, EACCES, {}}, Expect::Failed, false},
      {"rename: input/output error",
       Action::Link,
       {Call::Rename, 1, EIO, {}},
       Expect::Failed,
       false},
      {"rename refused, and so is taking the temporary name back",
       Action::Link,
       {Call::Rename, 1, EIO, [] { Sys.UnlinkAt = FailingUnlinkAt; }},
       Expect::Failed,
       true},
      {"remove refused", Action::Remove, {Call::Unlink, 1, EACCES, {}}, Expect::Failed, false},
      {"remove: input/output error",
       Action::Remove,
       {Call::Unlink, 1, EIO, {}},
       Expect::Failed,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    Scene scene;
    ActTally tally = scene.Act(c.Act, &c.At);
    Sys = HostCalls;
    EXPECT_TRUE(Fired);
    ExpectTally(tally, c.Outcome);
    scene.ExpectNoFileLost(c.Outcome);
    EXPECT_EQ(scene.Leftovers().size(), c.TemporaryLeft ? 1u : 0u);
  }
}

// Files changed by someone else while the act goes on: before the link is made, caught by the
// checks made after it; and between the last check and the rename, where a name that was made
// the kept file's own is all that can come to pass unseen.
TEST_F(ActFaults, FilesChangedUnderTheActAreNeverLost) {
  Scene* scene = nullptr;
  auto host = [&](const char* rel) { return scene->tree.Host(rel); };
  const struct {
    std::string Name;
    Step At;
    Expect Outcome;
    Skip Why;
    std::function<void()> Check;
  } cases[] = {
      {"the kept file written to before the link",
       {Call::Link, 1, 0, [&] { WriteAll(host("dir/kept.txt"), "new bytes\n"); }},
       Expect::Skipped,
       Skip::KeptChanged,
       [&] {
         EXPECT_EQ(scene->tree.Read("dir/kept.txt"), "new bytes\n");
         EXPECT_EQ(scene->Inode("dir/copy.txt"), scene->copyInode);
       }},
      {"the kept file removed before the link",
       {Call::Link, 1, 0, [&] { fs::remove(host("dir/kept.txt")); }},
       Expect::Skipped,
       Skip::KeptChanged,
       [&] { EXPECT_EQ(scene->Inode("dir/copy.txt"), scene->copyInode); }},
      {"the kept file moved away before the link",
       {Call::Link, 1, 0, [&] { fs::rename(host("dir/kept.txt"), host("kept-moved.txt")); }},
       Expect::Skipped,
       Skip::KeptChanged,
       [&] {
         EXPECT_EQ(scene->Inode("kept-moved.txt"), scene->keptInode);
         EXPECT_EQ(scene->Inode("dir/copy.txt"), scene->copyInode);
       }},
      {"the copy replaced by another file before the link",
       {Call::Link, 1, 0,
        [&] {
          scene->tree.File("other.txt", "other bytes\n");
          fs::rename(host("other.txt"), host("dir/copy.txt"));
        }},
       Expect::Skipped,
       Skip::Changed,
       [&] { EXPECT_EQ(scene->tree.Read("dir/copy.txt"), "other bytes\n"); }},
      {"the copy written to before the link",
       {Call::Link, 1, 0, [&] { WriteAll(host("dir/copy.txt"), "the same bytes, edited\n"); }},
       Expect::Skipped,
       Skip::Changed,
       [&] {
         EXPECT_EQ(scene->Inode("dir/copy.txt"), scene->copyInode);
         EXPECT_EQ(scene->tree.Read("dir/copy.txt"), "the same bytes, edited\n");
       }},
      {"the copy's name made a link to the kept file before the rename, which then does nothing",
       {Call::Rename, 1, 0,
        [&] {
          fs::remove(host("dir/copy.txt"));
          fs::create_hard_link(host("dir/kept.txt"), host("dir/copy.txt"));
        }},
       Expect::Done,
       Skip::Count,
       [&] { EXPECT_EQ(scene->Inode("dir/copy.txt"), scene->keptInode); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    Scene fresh;
    scene = &fresh;
    Skip why = Skip::Count;
    ActTally tally = fresh.Act(Action::Link, &c.At, &why);
    EXPECT_TRUE(Fired);
    ExpectTally(tally, c.Outcome);
    EXPECT_EQ(why, c.Why);
    c.Check();
    EXPECT_EQ(fresh.Leftovers(), std::vector<std::string>());
  }
}

// A copy is acted on only while it is the file its check found: one put in its place with the
// same bytes is no file the check (or --verify's digest) vouched for.
TEST_F(ActFaults, ACopyReplacedAfterItsCheckIsLeftAlone) {
  for (Action act : {Action::Remove, Action::Link}) {
    Scene scene;
    Skip why = Skip::Count;
    ino_t replaced = 0;
    ActTally tally = scene.Act(act, nullptr, &why, [&] {
      scene.tree.File("dir/other.txt", Scene::Bytes);
      fs::rename(scene.tree.Host("dir/other.txt"), scene.tree.Host("dir/copy.txt"));
      replaced = scene.Inode("dir/copy.txt");
    });
    ExpectTally(tally, Expect::Skipped);
    EXPECT_EQ(why, Skip::Changed);
    EXPECT_EQ(scene.Inode("dir/copy.txt"), replaced);
  }
}

// FIDEDUPERANGE is asked for pieces of at most 16 MiB, each starting where the host says the
// last one stopped sharing; its answers that are no success are never taken for one.
TEST_F(ActFaults, SharingGoesPieceByPieceAndTrustsOnlyTheDestinationsRecord) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  const std::uint64_t size = 40 * MiB + 7;
  using Pieces_ = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  const struct {
    std::string Name;
    DedupeAnswer Answer;
    Expect Outcome;
    Skip Why;
    Pieces_ Asked;
  } cases[] = {
      {"whole pieces",
       {0, FILE_DEDUPE_RANGE_SAME, 0, false},
       Expect::Done,
       Skip::Count,
       {{0, 16 * MiB}, {16 * MiB, 16 * MiB}, {32 * MiB, 8 * MiB + 7}}},
      {"the host shares less than asked",
       {15 * MiB, FILE_DEDUPE_RANGE_SAME, 0, false},
       Expect::Done,
       Skip::Count,
       {{0, 16 * MiB}, {15 * MiB, 16 * MiB}, {30 * MiB, 10 * MiB + 7}}},
      {"the bytes differ",
       {0, FILE_DEDUPE_RANGE_DIFFERS, 0, false},
       Expect::Skipped,
       Skip::Changed,
       {{0, 16 * MiB}}},
      {"an error of the destination",
       {0, -EXDEV, 0, false},
       Expect::Skipped,
       Skip::OtherDevice,
       {{0, 16 * MiB}}},
      {"the file system cannot share",
       {0, FILE_DEDUPE_RANGE_SAME, EOPNOTSUPP, false},
       Expect::Skipped,
       Skip::CannotShare,
       {}},
      {"success with nothing shared",
       {0, FILE_DEDUPE_RANGE_SAME, 0, true},
       Expect::Failed,
       Skip::Count,
       {{0, 16 * MiB}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    Answer = c.Answer;
    Scene scene;
    std::string bytes(size, 'x');
    WriteAll(scene.tree.Host("dir/kept.txt"), bytes);
    WriteAll(scene.tree.Host("dir/copy.txt"), bytes);
    Skip why = Skip::Count;
    ActTally tally = scene.Act(Action::Dedupe, nullptr, &why);
    ExpectTally(tally, c.Outcome);
    EXPECT_EQ(why, c.Why);
    EXPECT_EQ(Pieces, c.Asked);
    EXPECT_EQ(scene.tree.Read("dir/copy.txt"), bytes);
  }
}

}  // namespace

namespace {

// A writer that opened the copy before the name changed writes to it right after: the write
// lands in the old copy, which the act then finds changed and gives its name back, so that no
// byte written is lost. A plain rename over the copy, or an unlink, would lose it.
TEST_F(ActFaults, AWriteRightAfterTheNameChangedIsKept) {
  const std::string written = "THE SAME bytes in both files\n";
  for (Action act : {Action::Link, Action::Remove}) {
    SCOPED_TRACE(act == Action::Link ? "link" : "remove");
    SetUp();
    Scene scene;
    int writer = -1;
    Step step{Call::Rename, 1, 0, [&] {
                writer = open(scene.tree.Host("dir/copy.txt").c_str(), O_WRONLY | O_CLOEXEC);
              }};
    AfterRename = [&] {
      // Later than the copy's last change, whatever the clock's grain.
      timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
      ASSERT_EQ(pwrite(writer, written.data(), written.size(), 0),
                static_cast<ssize_t>(written.size()));
      ASSERT_EQ(futimens(writer, later), 0);
    };
    Skip why = Skip::Count;
    ActTally tally = scene.Act(act, &step, &why);
    AfterRename = nullptr;
    close(writer);
    EXPECT_TRUE(Fired);
    ExpectTally(tally, Expect::Skipped);
    EXPECT_EQ(why, Skip::Changed);
    EXPECT_EQ(scene.Inode("dir/copy.txt"), scene.copyInode);
    EXPECT_EQ(scene.tree.Read("dir/copy.txt"), written);
    EXPECT_EQ(scene.tree.Read("dir/kept.txt"), Scene::Bytes);
    EXPECT_EQ(scene.Leftovers(), std::vector<std::string>());
  }
}

// Where neither the descriptor nor /proc can be linked (an old kernel without the right, a
// chroot without /proc), the kept file is linked by its name and the link checked to be it.
int LinkWithoutProc(int fromDir, const char* from, int toDir, const char* to, int flags) {
  if ((flags & AT_EMPTY_PATH) != 0 || std::string(from).rfind("/proc/", 0) == 0) {
    ++Calls[static_cast<int>(Call::Link)];
    return errno = ENOENT, -1;
  }
  return LinkAt(fromDir, from, toDir, to, flags);
}

TEST_F(ActFaults, WithoutProcTheKeptFileIsLinkedByItsNameAndChecked) {
  const struct {
    std::string Name;
    std::function<void(Scene&)> Before;
    Expect Outcome;
  } cases[] = {
      {"the name still names the kept file", nullptr, Expect::Done},
      {"the name swapped for another file with the same bytes",
       [](Scene& scene) {
         scene.tree.File("dir/other.txt", Scene::Bytes);
         fs::rename(scene.tree.Host("dir/other.txt"), scene.tree.Host("dir/kept.txt"));
       },
       Expect::Skipped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    Sys.LinkAt = LinkWithoutProc;
    Scene scene;
    Step step{Call::Link, 3, 0, c.Before ? [&] { c.Before(scene); } : std::function<void()>()};
    Skip why = Skip::Count;
    ActTally tally = scene.Act(Action::Link, &step, &why);
    EXPECT_TRUE(Fired);
    ExpectTally(tally, c.Outcome);
    if (c.Outcome == Expect::Done) {
      EXPECT_EQ(scene.Inode("dir/copy.txt"), scene.keptInode);
    } else {
      EXPECT_EQ(why, Skip::KeptChanged);
      EXPECT_EQ(scene.Inode("dir/copy.txt"), scene.copyInode);
    }
    EXPECT_EQ(scene.tree.Read("dir/copy.txt"), Scene::Bytes);
    EXPECT_EQ(scene.Leftovers(), std::vector<std::string>());
  }
}

// An interrupt in the middle of an act waits for it: the copy is linked whole, no temporary
// name is left, and the run stops before the next copy.
TEST_F(ActFaults, AnInterruptWaitsForTheActUnderWay) {
  PrepareActSignals();
  Scene scene;
  scene.tree.File("dir/third.txt", Scene::Bytes);
  scene.group = {{scene.tree.Dos("dir/kept.txt", true), 2},
                 {scene.tree.Dos("dir/copy.txt", true), 3},
                 {scene.tree.Dos("dir/third.txt", true), 4}};
  PathsOptions options;
  options.Act = Action::Link;
  bool someFailed = false;
  std::vector<GroupFile> files = CheckGroup(scene.group, options, someFailed);
  ASSERT_EQ(files.size(), 3u);
  Step step{Call::Rename, 1, 0, [] { raise(SIGINT); }};
  Active = &step;
  ActTally tally;
  bool stopped = false;
  EXPECT_EQ(ActOnGroup(files, 0, options, tally, stopped), 0);
  Active = nullptr;
  EXPECT_TRUE(Fired);
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(StopSignalled());
  EXPECT_EQ(tally.Acted, 1);
  EXPECT_EQ(scene.Inode("dir/copy.txt"), scene.keptInode);
  EXPECT_NE(scene.Inode("dir/third.txt"), scene.keptInode);
  std::vector<std::string> left = scene.Leftovers();
  EXPECT_EQ(left, std::vector<std::string>({"third.txt"}));
}

// Another program that looked the copy up by its name while the act held the lease waits in its
// open, and would get the old copy once it has no name: the act finds the lease being broken and
// gives the name back, so that the open reaches the copy with its name and its write is kept.
TEST_F(ActFaults, AnOpenWaitingOnTheLeaseKeepsTheCopy) {
  PrepareActSignals();  // the break of a lease sends SIGIO
  for (Action act : {Action::Link, Action::Remove}) {
    SCOPED_TRACE(act == Action::Link ? "link" : "remove");
    SetUp();
    Sys.SetLease = HostCalls.SetLease;
    Scene scene;
    std::thread writer;
    bool wrote = false;
    Step step{Call::Rename, 1, 0, [&] {
                writer = std::thread([&] {
                  int fd = open(scene.tree.Host("dir/copy.txt").c_str(),
                                O_WRONLY | O_APPEND | O_CLOEXEC);
                  wrote = fd >= 0 && write(fd, "+", 1) == 1;
                  if (fd >= 0) close(fd);
                });
                // Long enough for the open to wait on the lease.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
              }};
    Skip why = Skip::Count;
    ActTally tally = scene.Act(act, &step, &why);
    writer.join();
    EXPECT_TRUE(Fired);
    EXPECT_TRUE(wrote);
    ExpectTally(tally, Expect::Skipped);
    EXPECT_EQ(why, Skip::InUse);
    EXPECT_EQ(scene.Inode("dir/copy.txt"), scene.copyInode);
    EXPECT_EQ(scene.tree.Read("dir/copy.txt"), std::string(Scene::Bytes) + "+");
    EXPECT_EQ(scene.tree.Read("dir/kept.txt"), Scene::Bytes);
    EXPECT_EQ(scene.Leftovers(), std::vector<std::string>());
  }
}

}  // namespace
