// twinlyst-paths removing copies, linking them to the file kept and sharing its extents, on
// fixture trees changed after their reports in every way that must cost no file.
#include "tests/e2e/companion_acts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace acts;

// The expected text and byte counts follow from the fixture: three spare copies of the 6-byte
// Alpha and one of the 5-byte Beta give 4 files and 3 * 6 + 5 = 23 bytes. The rows with the first
// group alone give 3 * 6 = 18.
TEST_F(CompanionActs, EachActEachKeepRuleAndTheDryRun) {
  // With no keep rule the first path of the group stays. By the ages MakeTree sets, c is the
  // oldest (100), e the newest (300), and b has the shortest path, so the three rules keep three
  // different files, none of them a.
  const std::string a = "keep/a.txt", c = "deep/longer/c.txt", b = "b.txt", e = "mid/e.txt";
  // What a dry run must leave behind: Own compares inode and bytes with the snapshot, so a file
  // replaced by an equal one would fail too.
  const std::map<std::string, std::string> untouched = {{a, Own}, {b, Own},       {c, Own},
                                                        {e, Own}, {"x.bin", Own}, {"y.bin", Own}};
  // Acts lists the copies in report order (a, c, b, e) with the kept one taken out, which is why
  // the order changes from row to row. In the last row "empty" holds no copy and "mid" holds e, so
  // e stays although the oldest rule would pick c and "keep", named later, holds a.
  const std::vector<ActCase> cases = {
      {"remove, keeping the first",
       nullptr,
       Fixture,
       {"--remove"},
       0,
       Acts(a, {c, b, e}, "removed") + Acts("x.bin", {"y.bin"}, "removed"),
       "twinlyst-paths: removed 4 files, 23 bytes freed\n",
       {{a, Own}, {b, Gone}, {c, Gone}, {e, Gone}, {"x.bin", Own}, {"y.bin", Gone}}},
      {"a dry run changes nothing",
       nullptr,
       Fixture,
       {"--remove", "-n"},
       0,
       Acts(a, {c, b, e}, "would remove", true) + Acts("x.bin", {"y.bin"}, "would remove", true),
       "twinlyst-paths: would remove 4 files, freeing 23 bytes\n",
       untouched},
      {"link to the oldest",
       nullptr,
       Fixture,
       {"--link", "--keep=oldest"},
       0,
       Acts(c, {a, b, e}, "linked") + Acts("x.bin", {"y.bin"}, "linked"),
       "twinlyst-paths: linked 4 files, 23 bytes freed\n",
       {{a, SameAs(c)},
        {b, SameAs(c)},
        {c, Own},
        {e, SameAs(c)},
        {"x.bin", Own},
        {"y.bin", SameAs("x.bin")}}},
      {"a dry run of links to the newest, abbreviated",
       nullptr,
       Fixture,
       {"--li", "--dry", "--keep=new"},
       0,
       Acts(e, {a, c, b}, "would link", true) + Acts("x.bin", {"y.bin"}, "would link", true),
       "twinlyst-paths: would link 4 files, freeing 23 bytes\n",
       untouched},
      {"remove, keeping the shortest path",
       nullptr,
       {Fixture[0]},
       {"--remove", "--keep", "shortest"},
       0,
       Acts(b, {a, c, e}, "removed"),
       "twinlyst-paths: removed 3 files, 18 bytes freed\n",
       {{a, Gone}, {b, Own}, {c, Gone}, {e, Gone}}},
      {"a directory to keep under comes before the rule, the first that holds one first",
       nullptr,
       {Fixture[0]},
       {"--remove", "--keep=oldest", "--keep-under=empty", "--keep-under", "mid",
        "--keep-under=keep"},
       0,
       Acts(e, {a, c, b}, "removed"),
       "twinlyst-paths: removed 3 files, 18 bytes freed\n",
       {{a, Gone}, {b, Gone}, {c, Gone}, {e, Own}}},
  };
  RunCases(cases);
}

// Every way a copy may have stopped being one, and every file that is no copy at all, leaves the
// files as they were.
TEST_F(CompanionActs, WhatIsNoLongerACopyIsLeftAsItIs) {
  const std::string a = "keep/a.txt", c = "deep/longer/c.txt", b = "b.txt", e = "mid/e.txt";
  const std::string summary0 = "twinlyst-paths: removed 0 files, 0 bytes freed\n";
  // RunCases takes its snapshot after the row's change, so Own for an altered file means it keeps
  // its altered bytes, not the fixture's. The replacement texts "omega\n" and "alphA\n" are 6
  // bytes like Alpha, so comparing sizes cannot tell them apart. A skipped or missing file makes
  // the status 1; a file that turns out to be the kept one does not.
  const std::vector<ActCase> cases = {
      {"a forged report groups two files of one size that differ",
       [&] { tree.File("other.txt", "omega\n"); },
       {{a, "other.txt"}},
       {"--remove"},
       1,
       "",
       Message(3, "other.txt", Differs) + summary0 + "twinlyst-paths: skipped 1 file (" + Differs +
           ": 1)\n",
       {{a, Own}, {"other.txt", Own}}},
      {"a copy written after the report",
       [&] { tree.File(b, "alphA\n"); },
       {Fixture[0]},
       {"--link"},
       1,
       Acts(a, {c, e}, "linked"),
       Message(4, b, Differs) + "twinlyst-paths: linked 2 files, 12 bytes freed\n" +
           "twinlyst-paths: skipped 1 file (" + Differs + ": 1)\n",
       {{a, Own}, {b, Own}, {c, SameAs(a)}, {e, SameAs(a)}}},
      {"with --verify, the changed copy is left out before",
       [&] { tree.File(b, "alphA\n"); },
       {Fixture[0]},
       {"--remove", "--verify"},
       1,
       Acts(a, {c, e}, "removed"),
       Message(4, b, "changed") + "twinlyst-paths: removed 2 files, 12 bytes freed\n",
       {{a, Own}, {b, Own}, {c, Gone}, {e, Gone}}},
      {"the first file gone: the next one is kept",
       [&] { fs::remove(tree.Host(a)); },
       {Fixture[0]},
       {"--remove"},
       1,
       Acts(c, {b, e}, "removed"),
       "twinlyst-paths: report.txt:2: " + Path(a) + ": gone\n" +
           "twinlyst-paths: removed 2 files, 12 bytes freed\n",
       {{c, Own}, {b, Gone}, {e, Gone}}},
      {"a hard link of the kept file is the kept file",
       [&] {
         // The old copy has to go first, since a hard link cannot be made under a name that
         // exists. Afterwards a and b are one inode: deleting b would free no bytes, so the run
         // must report 0 files and leave both names.
         fs::remove(tree.Host(b));
         fs::create_hard_link(tree.Host(a), tree.Host(b));
       },
       {{a, b}},
       {"--remove"},
       0,
       "",
       Message(3, b, "the same file as line 2") + Message(2, a, "no copy left") + summary0,
       {{a, Own}, {b, SameAs(a)}}},
      {"a link needs one mode",
       [&] { fs::permissions(tree.Host(b), fs::perms::owner_read | fs::perms::owner_write); },
       {Fixture[0]},
       {"--link"},
       1,
       Acts(a, {c, e}, "linked"),
       Message(4, b, OtherOwner) + "twinlyst-paths: linked 2 files, 12 bytes freed\n" +
           "twinlyst-paths: skipped 1 file (" + OtherOwner + ": 1)\n",
       {{a, Own}, {b, Own}, {c, SameAs(a)}, {e, SameAs(a)}}},
      {"unless the user allows a mix",
       [&] { fs::permissions(tree.Host(b), fs::perms::owner_read | fs::perms::owner_write); },
       {{a, b}},
       {"--link", "--allow-owner-mix"},
       0,
       Acts(a, {b}, "linked"),
       "twinlyst-paths: linked 1 file, 6 bytes freed\n",
       {{a, Own}, {b, SameAs(a)}}},
      {"a removal needs none",
       [&] { fs::permissions(tree.Host(b), fs::perms::owner_read | fs::perms::owner_write); },
       {{a, b}},
       {"--remove"},
       0,
       Acts(a, {b}, "removed"),
       "twinlyst-paths: removed 1 file, 6 bytes freed\n",
       {{a, Own}, {b, Gone}}},
  };
  RunCases(cases);
}

// The rows that need root: other owners, other file systems, and two mounts of one.
TEST_F(CompanionActs, OwnersFileSystemsAndMountsAsRoot) {
  // Skipped before anything is mounted or chowned, so an ordinary user's run shows the test as
  // skipped instead of failed.
  if (geteuid() != 0) GTEST_SKIP() << "chown and mounts need root";
  const std::string a = "keep/a.txt", b = "b.txt", e = "mid/e.txt";
  const std::string otherDevice = "on another file system or mount than the kept file";
  // A row's change, run by RunCases on the tree just made anew, so the mount point has to be
  // created each time.
  auto tmpfs = [&] {
    tree.Dir("mnt");
    // The mount is kept in the fixture's list, not in a local, because it must outlast this lambda
    // and the run. RunCases clears the list before it empties the tree for the next row.
    mounts.push_back(ScopedMount::Tmpfs(tree.Host("mnt")));
    ASSERT_TRUE(mounts.back().Mounted) << mounts.back().Why;
    // Written after the mount, so the file lies on the tmpfs and not in the directory beneath it.
    // It has the bytes of Alpha, which leaves the file system as the reason to refuse the link.
    tree.File("mnt/f.txt", Alpha);
  };
  // Makes the change for a row instead of being one: the returned lambda runs later, inside
  // RunCases, when this call's parameter is gone, so folder is captured by value.
  auto bind = [&](const char* folder) {
    return [this, folder] {
      tree.Dir("bound");
      mounts.push_back(ScopedMount::Bind(tree.Host(folder), tree.Host("bound")));
      ASSERT_TRUE(mounts.back().Mounted) << mounts.back().Why;
    };
  };
  // In the two bind rows the device number is the same on both sides, so comparing devices is not
  // enough. Linux still refuses a link from one mount to another, and keep/a.txt seen as
  // bound/a.txt is the kept file itself: removing it as a copy would lose the data, so b alone may
  // go.
  const std::vector<ActCase> cases = {
      {"a link needs one owner",
       [&] { ASSERT_EQ(chown(tree.Host(b).c_str(), 1, 1), 0); },
       {{a, b, e}},
       {"--link"},
       1,
       Acts(a, {e}, "linked"),
       Message(3, b, OtherOwner) + "twinlyst-paths: linked 1 file, 6 bytes freed\n" +
           "twinlyst-paths: skipped 1 file (" + OtherOwner + ": 1)\n",
       {{a, Own}, {b, Own}, {e, SameAs(a)}}},
      {"no link to another file system",
       tmpfs,
       {{a, "mnt/f.txt"}},
       {"--link"},
       1,
       "",
       Message(3, "mnt/f.txt", otherDevice) + "twinlyst-paths: linked 0 files, 0 bytes freed\n" +
           "twinlyst-paths: skipped 1 file (" + otherDevice + ": 1)\n",
       {{a, Own}, {"mnt/f.txt", Own}}},
      {"which a dry run foresees",
       tmpfs,
       {{a, "mnt/f.txt"}},
       {"--link", "-n"},
       1,
       "",
       Message(3, "mnt/f.txt", otherDevice) +
           "twinlyst-paths: would link 0 files, freeing 0 bytes\n" +
           "twinlyst-paths: skipped 1 file (" + otherDevice + ": 1)\n",
       {{a, Own}, {"mnt/f.txt", Own}}},
      {"a removal there is fine",
       tmpfs,
       {{a, "mnt/f.txt"}},
       {"--remove"},
       0,
       Acts(a, {"mnt/f.txt"}, "removed"),
       "twinlyst-paths: removed 1 file, 6 bytes freed\n",
       {{a, Own}, {"mnt/f.txt", Gone}}},
      {"no link across two mounts of one file system, which the host refuses",
       bind("mid"),
       {{a, "bound/e.txt"}},
       {"--link"},
       1,
       "",
       Message(3, "bound/e.txt", otherDevice) + "twinlyst-paths: linked 0 files, 0 bytes freed\n" +
           "twinlyst-paths: skipped 1 file (" + otherDevice + ": 1)\n",
       {{a, Own}, {e, Own}}},
      {"the kept file seen through a bind mount is the kept file",
       bind("keep"),
       {{a, "bound/a.txt", b}},
       {"--remove"},
       0,
       Acts(a, {b}, "removed"),
       Message(3, "bound/a.txt", "the same file as line 2") +
           "twinlyst-paths: removed 1 file, 6 bytes freed\n",
       {{a, Own}, {b, Gone}}},
  };
  RunCases(cases);
}

// Where the file system cannot share extents (ext4, tmpfs), --dedupe says so and changes nothing.
TEST_F(CompanionActs, DedupeWhereExtentsCannotBeShared) {
  struct statfs st;
  ASSERT_EQ(statfs(tree.Root().c_str(), &st), 0);
  // Other file systems, such as XFS or Btrfs, may really share the extents, and the refusal
  // expected below would then not come.
  if (st.f_type != EXT4_SUPER_MAGIC && st.f_type != TMPFS_MAGIC) {
    GTEST_SKIP() << "the temporary directory's file system may share extents";
  }
  const std::string cannot = "its file system cannot share extents";
  // The two files are equal and of one owner and mode, so nothing but the file system stands in
  // the way. The copy counts as skipped, hence status 1.
  RunCases({{"ext4 or tmpfs",
             nullptr,
             {{"keep/a.txt", "b.txt"}},
             {"--dedupe"},
             1,
             "",
             Message(3, "b.txt", cannot) + "twinlyst-paths: deduped 0 files, 0 bytes shared\n" +
                 "twinlyst-paths: skipped 1 file (" + cannot + ": 1)\n",
             {{"keep/a.txt", Own}, {"b.txt", Own}}}});
}

// One extent of a file as FIEMAP gives it.
struct Extent {
  // Offset in the file, in bytes.
  std::uint64_t Logical;
  // Offset on the underlying device, in bytes. Two files whose extents have equal values here use
  // the same blocks.
  std::uint64_t Physical;
  // In bytes and in whole blocks, so the last extent can reach past the end of the file.
  std::uint64_t Length;
  // Says that the blocks have more than one user, but not which; the XFS test compares Physical
  // for that.
  bool Shared;
};

// The extents of a file, its data flushed first.
std::vector<Extent> ExtentsOf(const std::string& path) {
  // Room for the answer: the kernel fills in no more than this many extents, so a file in more
  // pieces would come back cut short.
  constexpr unsigned Most = 256;
  // The request header with the extent array right behind it. The vector zeroes it, so fm_start is
  // 0 and the range begins at the start of the file.
  std::vector<unsigned char> buffer(sizeof(fiemap) + Most * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(buffer.data());
  map->fm_length = FIEMAP_MAX_OFFSET;
  // Without the flush, data just written may still have no place on the disk, and its physical
  // offset would mean nothing.
  map->fm_flags = FIEMAP_FLAG_SYNC;
  // A count of 0 would make the kernel return the number of extents and none of their details.
  map->fm_extent_count = Most;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // EXPECT and not ASSERT, since an ASSERT returns without a value and this function has to return
  // one.
  EXPECT_GE(fd, 0) << path;
  EXPECT_EQ(ioctl(fd, FS_IOC_FIEMAP, map), 0) << path;
  close(fd);
  std::vector<Extent> extents;
  for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
    const fiemap_extent& x = map->fm_extents[i];
    extents.push_back(
        {x.fe_logical, x.fe_physical, x.fe_length, (x.fe_flags & FIEMAP_EXTENT_SHARED) != 0});
  }
  return extents;
}

// Bytes that differ from one 4 KiB block to the next, so that no two blocks are alike.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // A fixed seed: the same size gives the same bytes in every run.
  std::uint32_t x = 12345;
  for (char& c : bytes) {
    x = x * 1103515245 + 12345;
    // The top byte is taken because the low bits of such a generator repeat soon: the lowest byte
    // has a period of 256, so all 4 KiB blocks would come out alike. The first x is 3554416254,
    // whose top byte is 211. The multiplication wraps at 32 bits, which is defined for unsigned
    // values.
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// On XFS the copy comes to share the kept file's extents, over more than one 16 MiB piece and a
// last block cut short; a copy that differs or has another mode is left as it is; a write to the
// copy afterwards leaves the kept file's bytes alone.
TEST_F(CompanionActs, DedupeSharesExtentsOnXfs) {
  tree.Dir("xfs");
  ScopedMount xfs = ScopedMount::Xfs(tree.Host("xfs.img"), tree.Host("xfs"));
  if (!xfs.Mounted) GTEST_SKIP() << xfs.Why;
  // 41944274 bytes: two whole 16 MiB pieces, one of 8 MiB, and 1234 bytes that do not fill a
  // block.
  const std::string bytes = Pattern(40 * 1024 * 1024 + 1234);
  std::string other = bytes;
  // Same size, and different in the very last byte, so a comparison that stops before the partial
  // block would take it for a copy.
  other.back() ^= 1;
  tree.File("xfs/a.bin", bytes);
  tree.File("xfs/b.bin", bytes);
  tree.File("xfs/c.bin", other);
  tree.File("xfs/mode.bin", bytes);
  // The skip expected for this file rests on a.bin having another mode than this one.
  fs::permissions(tree.Host("xfs/mode.bin"), fs::perms::owner_read | fs::perms::owner_write);
  WriteAll(tree.Host("report.txt"),
           ReportOf({{"xfs/a.bin", "xfs/b.bin", "xfs/c.bin", "xfs/mode.bin"}}));
  const std::string skipped =
      Message(4, "xfs/c.bin", Differs) + Message(5, "xfs/mode.bin", OtherOwner);
  const std::string size = std::to_string(bytes.size());
  const std::string reasons =
      "twinlyst-paths: skipped 2 files (" + std::string(Differs) + ": 1, " + OtherOwner + ": 1)\n";

  // The dry run has to come first: after the real one the extents are shared, and there would be
  // nothing left to foresee. Both end with 1 because of the two skipped files.
  RunResult dry = Paths({"--dedupe", "-n", "report.txt"});
  EXPECT_EQ(dry.Status, 1);
  EXPECT_EQ(dry.Out, Acts("xfs/a.bin", {"xfs/b.bin"}, "would dedupe", true));
  EXPECT_EQ(dry.Err, skipped + "twinlyst-paths: would dedupe 1 file, sharing " + size + " bytes\n" +
                         reasons);
  for (const Extent& x : ExtentsOf(tree.Host("xfs/b.bin"))) EXPECT_FALSE(x.Shared);

  RunResult r = Paths({"--dedupe", "report.txt"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, Acts("xfs/a.bin", {"xfs/b.bin"}, "deduped"));
  EXPECT_EQ(r.Err,
            skipped + "twinlyst-paths: deduped 1 file, " + size + " bytes shared\n" + reasons);
  std::vector<Extent> kept = ExtentsOf(tree.Host("xfs/a.bin"));
  std::vector<Extent> copy = ExtentsOf(tree.Host("xfs/b.bin"));
  // With no extents the loop below would check nothing and pass.
  ASSERT_FALSE(copy.empty());
  std::uint64_t covered = 0;
  for (std::size_t i = 0; i < copy.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(copy[i].Shared);
    // Guards the index into kept: the copy may not have more extents than the kept file.
    ASSERT_LT(i, kept.size());
    // The real proof of sharing, as the flag alone could come from blocks shared with some third
    // file.
    EXPECT_EQ(copy[i].Physical, kept[i].Physical);
    EXPECT_EQ(copy[i].Logical, kept[i].Logical);
    covered += copy[i].Length;
  }
  // At least, not exactly: extents count whole blocks, so with 4 KiB blocks the 1234 bytes at the
  // end take 4096.
  EXPECT_GE(covered, bytes.size());
  // All but the last byte of c.bin equals the kept file, so this also shows that the equal pieces
  // before the difference were not shared on the way.
  for (const Extent& x : ExtentsOf(tree.Host("xfs/c.bin"))) EXPECT_FALSE(x.Shared);

  std::string written = bytes;
  written.replace(0, 5, "BYTES");
  // Shared extents are copied on write, so the new bytes must go to blocks of b.bin's own.
  WriteAll(tree.Host("xfs/b.bin"), written);
  EXPECT_EQ(tree.Read("xfs/a.bin"), bytes);
  EXPECT_EQ(tree.Read("xfs/b.bin"), written);
}

// What a dedupe counts is what it newly shares, where the file system tells: a sparse file's
// holes are nothing, and a second run finds the copy sharing already, which is no fault.
TEST_F(CompanionActs, DedupeCountsWhatItNewlyShares) {
  tree.Dir("xfs");
  ScopedMount xfs = ScopedMount::Xfs(tree.Host("xfs.img"), tree.Host("xfs"));
  if (!xfs.Mounted) GTEST_SKIP() << xfs.Why;
  const std::string data = Pattern(64 * 1024);
  for (const char* rel : {"xfs/a.bin", "xfs/b.bin"}) {
    tree.File(rel, "");
    int fd = open(tree.Host(rel).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Writing 50 MiB past the end of an empty file leaves a hole before the data: the size becomes
    // 52494336 bytes, of which 65536 hold data.
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), 50 * 1024 * 1024),
              static_cast<ssize_t>(data.size()));
    close(fd);
  }
  WriteAll(tree.Host("report.txt"), ReportOf({{"xfs/a.bin", "xfs/b.bin"}}));
  // The count expected is 65536, the data alone, not the size of the file.
  const std::string shared = std::to_string(data.size()) + " bytes";
  RunResult dry = Paths({"--dedupe", "-n", "report.txt"});
  EXPECT_EQ(dry.Status, 0);
  EXPECT_EQ(dry.Err, "twinlyst-paths: would dedupe 1 file, sharing " + shared + "\n");
  RunResult first = Paths({"--dedupe", "report.txt"});
  EXPECT_EQ(first.Status, 0);
  EXPECT_EQ(first.Out, Acts("xfs/a.bin", {"xfs/b.bin"}, "deduped"));
  EXPECT_EQ(first.Err, "twinlyst-paths: deduped 1 file, " + shared + " shared\n");
  // The second run is tried dry and for real; the empty string stands for no extra argument and is
  // not passed on.
  for (const char* args : {"-n", ""}) {
    SCOPED_TRACE(args);
    std::vector<std::string> again = {"--dedupe", "report.txt"};
    if (*args != '\0') again.insert(again.begin(), args);
    RunResult second = Paths(again);
    // A copy that already shares is "left alone", not "skipped", so the status stays 0, and with
    // no act done not even the kept file is written.
    EXPECT_EQ(second.Status, 0);
    EXPECT_EQ(second.Out, "");
    EXPECT_EQ(second.Err, std::string("twinlyst-paths: ") + (*args ? "would dedupe" : "deduped") +
                              " 0 files, " + (*args ? "sharing 0 bytes" : "0 bytes shared") +
                              "\ntwinlyst-paths: left 1 file alone (already sharing the kept "
                              "file's extents: 1)\n");
  }
}

// Btrfs keeps a file of a few bytes inline in its metadata, which cannot be shared: the kernel
// says it deduped the byte, and the extents say nothing was shared.
TEST_F(CompanionActs, DedupeOfInlineDataSharesNothing) {
  tree.Dir("btrfs");
  ScopedMount btrfs = ScopedMount::Btrfs(tree.Host("btrfs.img"), tree.Host("btrfs"));
  if (!btrfs.Mounted) GTEST_SKIP() << btrfs.Why;
  tree.File("btrfs/a.txt", "x");
  tree.File("btrfs/b.txt", "x");
  WriteAll(tree.Host("report.txt"), ReportOf({{"btrfs/a.txt", "btrfs/b.txt"}}));
  const std::string none = "the file system shared none of its bytes";
  RunResult r = Paths({"--dedupe", "report.txt"});
  // Unlike a copy that shares already, one that could not be made to share counts as skipped,
  // hence 1 here and no "deduped" line.
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, Message(3, "btrfs/b.txt", none) +
                       "twinlyst-paths: deduped 0 files, 0 bytes shared\n" +
                       "twinlyst-paths: skipped 1 file (" + none + ": 1)\n");
}

}  // namespace
