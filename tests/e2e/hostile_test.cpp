// Hostile trees end to end: odd names, line breaks in names, paths past 255 characters, huge
// directories, links, special files, changes while the walk runs and entries it may not read.
// Nothing may crash, hang or be lost; every run is a child with a time limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;

// A position report for mismatches too long to print whole.
std::string FirstDifference(const std::string& got, const std::string& want) {
  auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  std::size_t pos = static_cast<std::size_t>(at.first - got.begin());
  return "sizes " + std::to_string(got.size()) + "/" + std::to_string(want.size()) +
         ", first difference at " + std::to_string(pos) + ": got \"" + got.substr(pos, 60) +
         "\", want \"" + want.substr(pos, 60) + "\"";
}

class HostileTree : public TreeTest {
 protected:
  // The report of one group, its paths numbered in order.
  std::string Group(int number, const std::vector<std::string>& rels) const {
    std::string text = "#" + std::to_string(number) + "\r\n";
    for (std::size_t i = 0; i < rels.size(); ++i) {
      text += std::to_string(i + 1) + ") " + Path(rels[i]) + "\r\n";
    }
    return text;
  }

  // Standard output is a file: the console stream reaches it in whole buffers of 256 bytes while
  // the run goes, the report's own stream when the report closes it, the console's rest at the end.
  static std::string Interleaved(const std::string& console, const std::string& report) {
    std::size_t flushed = console.size() / 256 * 256;
    return console.substr(0, flushed) + report + console.substr(flushed);
  }
};

// Names are bytes to the walk: blanks, quotes, wildcard characters, bytes 0x80-0xFF and a
// leading "-" or "@" are found and written as they are (lower-cased in ASCII only), files and
// directories alike. None of them is ever taken for a switch, a list file or a pattern.
TEST_F(HostileTree, OddBytesInNamesAreWalkedAndReportedAsTheyAre) {
  // The order of the walk: bytes compared with only ASCII letters folded, and depth first.
  const std::vector<std::string> inOrder = {
      " lead", "\"dq\"", "'sq'", "*",          "*dir/f", "-o dir/f", "-oevil",   "-v2", "@d/f",
      "@list", "a b",    "a?/g", "Mixed Case", "trail ", "\x80x",    "\xc3\xa9", "\xff"};
  for (const auto& name : inOrder) tree.File(name, "same");
  RunResult r = Run({"*.*"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, Group(1, inOrder) + Progress() + Progress("*dir/") + Progress("-o dir/") +
                       Progress("@d/") + Progress("a?/") + SummaryLine(17));
  EXPECT_FALSE(fs::exists(tree.Host("evil")));
}

// A line end inside a name would break the report's lines, and a backslash cannot be written in
// the view: such entries are passed over, files and directories alike, and are not counted.
TEST_F(HostileTree, NamesWithLineEndsOrBackslashesAreNeverDelivered) {
  tree.File("good1", "same");
  tree.File("good2", "same");
  for (const std::string bad : {"lf\nname", "cr\rname", "crlf\r\nname", "back\\slash", "\n"}) {
    tree.File(bad, "same");
    tree.File("dir" + bad + "/inside", "same");
  }
  RunResult r = Run({"*.*"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, Group(1, {"good1", "good2"}) + Progress() + SummaryLine(2));
}

// Two chains of directories named "d", one below "d" and one below "xx", so that between them
// the directory part of the masks takes every length up to the limit. Every directory holds the
// file "f". The chains go on well past 255 characters of path.
class DeepTree : public HostileTree {
 protected:
  void SetUp() override {
    for (const std::string top : {"d", "xx"}) {
      std::string rel = top;
      while (tree.Dos(rel).size() < 320) {
        tree.File(rel + "/f", "same");
        rel += "/d";
      }
    }
    tree.File("f", "same");
  }

  // What the walk must give for a directory whose mask is dir (with its backslash) followed by
  // pattern, as the README's rules make it: subdirectory masks cut at 255 characters, and a
  // subdirectory whose own backslash the cut would remove not entered. Only "*" and "*.*" match
  // the names "d", "f" and "xx"; a cut leaves "*." or nothing, which match none of them.
  void Expect(const std::string& dir, const std::string& pattern, const std::string& rel,
              std::string& progress, std::vector<std::string>& files) const {
    progress += dir + "...\r\n";
    if (pattern != "*" && pattern != "*.*") return;
    std::vector<std::string> names = {"d", "f"};
    if (rel.empty()) names.push_back("xx");
    for (const auto& name : names) {
      std::string sub = rel.empty() ? name : rel + "/" + name;
      if (!fs::exists(tree.Host(sub))) continue;
      if (name == "f") {
        files.push_back(sub);
      } else if (dir.size() + name.size() + 1 <= 255) {
        std::string subDir = dir + name + "\\";
        std::string mask = (subDir + pattern).substr(0, 255);
        Expect(subDir, mask.substr(subDir.size()), sub, progress, files);
      }
    }
  }
};

TEST_F(DeepTree, WalkEndsAtTheLengthLimitWithoutLoopingOrCrashing) {
  for (const std::string pattern : {"*.*", "*"}) {
    SCOPED_TRACE(pattern);
    std::string progress;
    std::vector<std::string> files;
    Expect(tree.Dos() + "\\", pattern, "", progress, files);
    ASSERT_GT(files.size(), 100u);
    RunResult r = Run({pattern});
    EXPECT_EQ(r.Status, 0);
    std::string want =
        Interleaved(progress + SummaryLine(static_cast<int>(files.size())), Group(1, files));
    EXPECT_TRUE(r.Out == want) << FirstDifference(r.Out, want);
  }
}

// 20,000 entries in one directory, named with capitals so that every open must find the host
// name from the lower-cased path: all are found, counted, and reported in name order.
TEST_F(HostileTree, TwentyThousandEntriesAreAllFoundInOrder) {
  constexpr int Files = 20000;
  std::string dir = tree.Host("many");
  fs::create_directories(dir);
  for (int i = 0; i < Files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "/F%05d", i);
    std::ofstream(dir + name, std::ios::binary) << (i % (Files / 2));
  }
  std::string want;
  for (int i = 0; i < Files / 2; ++i) {
    char first[16], second[16];
    std::snprintf(first, sizeof first, "many/f%05d", i);
    std::snprintf(second, sizeof second, "many/f%05d", i + Files / 2);
    want += Group(i + 1, {first, second});
  }
  want += Progress("many/") + SummaryLine(Files);
  RunResult r = Run({"many\\*.*"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_TRUE(r.Out == want) << FirstDifference(r.Out, want);
}

// Links are never followed: a loop, a link to the tree's parent, to "/", to a file and to a
// directory of the tree, a dangling link and a link to itself add nothing; followed, the links
// to "/" and ".." would walk the whole disk and the counts would show it.
TEST_F(HostileTree, LinksAreNeverFollowed) {
  tree.File("b", "same");
  tree.File("sub/a", "same");
  fs::create_directory_symlink(".", tree.Host("sub/loop"));
  fs::create_directory_symlink("..", tree.Host("sub/up"));
  fs::create_directory_symlink("/", tree.Host("root"));
  fs::create_symlink("b", tree.Host("link-to-b"));
  fs::create_directory_symlink("sub", tree.Host("link-to-sub"));
  fs::create_symlink("nowhere", tree.Host("dangling"));
  fs::create_symlink("self", tree.Host("self"));
  RunResult r = Run({"*.*"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, Group(1, {"b", "sub/a"}) + Progress() + Progress("sub/") + SummaryLine(2));
}

// Only regular files and directories are seen: a FIFO without a writer and a socket would block
// or fail an open; a character device that never ends (a copy of /dev/zero) would be read for
// ever. None of them is opened, so the run ends with the twins reported.
TEST_F(HostileTree, FifosSocketsAndDevicesAreNeverOpened) {
  tree.File("a", "same");
  tree.File("z", "same");
  ASSERT_EQ(mkfifo(tree.Host("fifo").c_str(), 0644), 0);
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::string socketPath = tree.Host("socket");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  bool device = mknod(tree.Host("zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
  RunResult r = Run({"*.*"});
  close(s);
  EXPECT_NE(r.Status, TimedOut) << "the run hung";
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, Group(1, {"a", "z"}) + Progress() + SummaryLine(2));
  if (!device) GTEST_SKIP() << "mknod needs root: the device node was not tried";
}

// A file whose path is cut at 255 characters is opened by the cut path, which can name another
// entry of its directory: here the file "ab" in a directory whose path is 254 characters long is
// opened as "a". Whatever "a" is, the run must neither stop, nor hang, nor follow a link, nor
// digest something that is no regular file: "ab" counts as a file that could not be opened.
// Each of these once went wrong, so each stays a case: a directory or a link to "/" ended the run
// with "Runtime error 5", a device or a link to one hung it, a link to a file digested that file,
// and a FIFO was digested as empty.
TEST_F(HostileTree, CutPathNamingASpecialSiblingNeverOpensIt) {
  struct Case {
    const char* Kind;
    std::function<bool(const std::string& path)> Make;
  };
  const std::string empty = tree.Host("z-empty");
  const std::vector<Case> cases = {
      {"directory", [](const std::string& p) { return mkdir(p.c_str(), 0755) == 0; }},
      {"link to /", [](const std::string& p) { return symlink("/", p.c_str()) == 0; }},
      {"link to a file",
       [empty](const std::string& p) { return symlink(empty.c_str(), p.c_str()) == 0; }},
      {"fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; }},
      {"link to /dev/zero",
       [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }},
      {"device",
       [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0; }},
  };
  std::string rel = "dddddddddd";
  while (tree.Dos(rel).size() + 13 < 254) rel += "/dddddddddd";
  rel += "/" + std::string(254 - 1 - tree.Dos(rel).size() - 1, 'e');
  ASSERT_EQ(tree.Dos(rel).size() + 1, 254u);
  tree.File(rel + "/ab", "x");
  tree.File("z-empty");
  RunOptions options = InRoot();
  options.TimeLimit = 5;  // a sound run takes milliseconds; the faulty ones hang
  std::string notMade;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Kind);
    std::string sibling = tree.Host(rel + "/a");
    if (!c.Make(sibling)) {
      notMade += std::string(" ") + c.Kind;
      continue;
    }
    RunResult r = RunTwinlyst({"-v1", "*.*"}, options);
    EXPECT_TRUE(r.Status == 0 && r.Out == SummaryLine(2))
        << (r.Status == TimedOut ? "the run hung" : "status " + std::to_string(r.Status))
        << ", output begins \"" << r.Out.substr(0, 40) << "\"";
    std::error_code ignored;
    fs::remove(sibling, ignored);
  }
  if (!notMade.empty()) GTEST_SKIP() << "could not make (mknod needs root):" << notMade;
}

// Changes while the walk runs. The walk is held inside the digest of a large sparse file, which
// the test watches through /proc, and meanwhile the rest of the tree changes: a file and a
// directory read with their parent are removed before the walk reaches them, one file is
// truncated and one grown, and the directory being walked loses its other entry and is itself
// removed. Truncating the large file then ends its digest. The walk passes over what is gone and
// digests the others as they are when it reaches them. With one CPU and one stream the walk waits
// for each digest, so what it meets after the large file is what the changes left.
TEST_F(HostileTree, ChangesWhileTheWalkRunsLoseNothingThatIsStillThere) {
  tree.File("a-big/later", "same");
  tree.File("b-gone", "same");
  tree.File("c-shrunk", "same");
  tree.File("d-grown", "sa");
  tree.File("e-dir/x", "same");
  tree.File("empty");
  tree.File("f-keep", "same");
  const std::string huge = tree.Host("a-big/huge");
  { std::ofstream(huge, std::ios::binary); }
  fs::resize_file(huge, 4ull << 30);

  RunOptions options = InRoot();
  options.OneCpu = true;
  options.Env.emplace_back("TWINLYST_MD5", "single");
  Child child({"*.*"}, options);
  int fd = -1;
  ASSERT_TRUE(WaitUntil(child, [&] {
    fd = DescriptorOf(child.Pid(), huge);
    return fd >= 0 && ReadPosition(child.Pid(), fd) > 0;
  })) << "the digest of the large file was never seen";

  fs::remove(tree.Host("b-gone"));
  { std::ofstream(tree.Host("c-shrunk"), std::ios::binary | std::ios::trunc); }
  { std::ofstream(tree.Host("d-grown"), std::ios::binary | std::ios::app) << "me"; }
  fs::remove_all(tree.Host("e-dir"));
  fs::remove(tree.Host("a-big/later"));
  fs::remove(huge);
  fs::remove(tree.Host("a-big"));
  if (DescriptorOf(child.Pid(), huge + " (deleted)") != fd) {
    GTEST_SKIP() << "the large file was digested before the tree had changed";
  }
  std::string held = "/proc/" + std::to_string(child.Pid()) + "/fd/" + std::to_string(fd);
  int truncating = open(held.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(truncating, 0) << std::strerror(errno);
  close(truncating);

  RunResult r = child.Wait();
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, Group(1, {"c-shrunk", "empty"}) + Group(2, {"d-grown", "f-keep"}) + Progress() +
                       Progress("a-big/") + SummaryLine(5));
}

// Entries the user may not read: a directory of mode 0 is entered (its progress line shows it)
// but yields nothing, a directory that may be listed but not searched yields nothing, and a file
// of mode 0 is counted but joins no group. Root reads everything, so as root the run drops to
// nobody, running a copy of the executable that nobody can reach wherever the checkout lies.
TEST_F(HostileTree, UnreadableEntriesAreCountedOrPassedOverWithoutAStop) {
  RunOptions options = InRoot();
  TempTree bin;
  std::string why = AsNobodyWhenRoot(options, bin, TwinlystPath(), tree);
  if (!why.empty()) GTEST_SKIP() << why;
  tree.File("a", "same");
  tree.File("locked/b", "same");
  tree.File("listonly/c", "same");
  tree.File("secret", "same");
  tree.File("z", "same");
  fs::permissions(tree.Host("secret"), fs::perms::none);
  fs::permissions(tree.Host("locked"), fs::perms::none);
  fs::permissions(tree.Host("listonly"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  RunResult r = RunTwinlyst({"*.*"}, options);
  if (r.Status == 125) GTEST_SKIP() << "nobody cannot reach the temporary directory";
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, Group(1, {"a", "z"}) + Progress() + Progress("listonly/") + Progress("locked/") +
                       SummaryLine(3));
}

}  // namespace
