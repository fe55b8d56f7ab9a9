// Reads cut short in mid-file, as network and FUSE file systems give them: a tree seen through a
// FUSE file system whose every read gives at most a few bytes is reported as the tree itself, on
// one worker and on all, with the lanes and with one stream.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

// The helper file system's executable; empty when libfuse3 was not there to build it.
#ifdef TWINLYST_CAPPED_FS
const char* const CappedFs = TWINLYST_CAPPED_FS;
#else
const char* const CappedFs = "";
#endif

// How long the file system may take to come up or to go when unmounted.
constexpr auto MountTimeLimit = std::chrono::seconds(10);

// Runs a program to its end, its messages added to log; its exit status, or -1.
int RunQuietly(const std::vector<std::string>& args, const std::string& log) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!freopen("/dev/null", "r", stdin) || !freopen(log.c_str(), "a", stdout) || dup2(1, 2) < 0) {
      _exit(126);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The capped file system over a source directory, in a process of its own in the foreground;
// unmounted and its process ended when the test ends, however it ends.
class CappedMount {
 public:
  CappedMount(const std::string& source, std::size_t cap) {
    work_.Dir("mnt");
    const pid_t test = getpid();
    pid_ = fork();
    if (pid_ < 0) {
      failure_ = "fork failed";
      return;
    }
    if (pid_ == 0) {
      // A test that dies leaves no file system behind: FUSE unmounts when its process is ended.
      if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != test ||
          !freopen("/dev/null", "r", stdin) || !freopen(Log().c_str(), "w", stdout) ||
          dup2(1, 2) < 0) {
        _exit(126);
      }
      const std::string capText = std::to_string(cap);
      const std::string point = Dir();
      execl(CappedFs, CappedFs, source.c_str(), capText.c_str(), point.c_str(), "-f", nullptr);
      dprintf(2, "cannot run %s: %s\n", CappedFs, std::strerror(errno));
      _exit(127);
    }
    const auto limit = std::chrono::steady_clock::now() + MountTimeLimit;
    while (!Mounted()) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        failure_ = "the capped file system did not mount: " + ReadAll(Log());
        return;
      }
      if (std::chrono::steady_clock::now() > limit) {
        failure_ = "the capped file system was not mounted in time: " + ReadAll(Log());
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // fusermount3 unmounts, which ends the process; a process that does not end is killed, and a
  // mount still there then is detached, so the temporary directory can go.
  ~CappedMount() {
    if (Mounted() && RunQuietly({"fusermount3", "-u", Dir()}, Log()) != 0) {
      RunQuietly({"fusermount3", "-u", "-z", Dir()}, Log());
    }
    if (pid_ > 0) {
      const auto limit = std::chrono::steady_clock::now() + MountTimeLimit;
      while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
          kill(pid_, SIGKILL);
          waitpid(pid_, nullptr, 0);
          break;
        }
        if (!Mounted()) kill(pid_, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (Mounted()) umount2(Dir().c_str(), MNT_DETACH);
  }

  CappedMount(const CappedMount&) = delete;
  CappedMount& operator=(const CappedMount&) = delete;

  // The mount point, which shows the source, as the host and as the report name it.
  std::string Dir() const { return work_.Host("mnt"); }
  std::string Dos() const { return work_.Dos("mnt", true); }
  // Why the source is not shown there; empty when it is.
  const std::string& Failure() const { return failure_; }

 private:
  // The file system's own messages, kept beside the mount point for a failure to show.
  std::string Log() const { return work_.Host("fs.log"); }
  // Whether a file system other than the temporary directory's is mounted on the mount point.
  bool Mounted() const {
    struct stat point = {};
    struct stat parent = {};
    return stat(Dir().c_str(), &point) == 0 && stat(work_.Root().c_str(), &parent) == 0 &&
           point.st_dev != parent.st_dev;
  }

  TempTree work_;
  pid_t pid_ = -1;
  std::string failure_;
};

// A report with every path made relative to the walked directory, whose DOS view is dir.
std::string Relative(std::string report, const std::string& dir) {
  const std::string prefix = dir + "\\";
  for (std::size_t at = report.find(prefix); at != std::string::npos;
       at = report.find(prefix, at)) {
    report.erase(at, prefix.size());
  }
  return report;
}

// Bytes that no other file of the fixture shares by chance.
std::string Noise(std::mt19937& random, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

class FuseCapped : public TreeTest {
 protected:
  // Sizes around one stream's runs (32 KiB), a lane's (64 KiB) and the read-ahead's (128 KiB);
  // files that begin as "base" does and differ from it only after a run, or the cap, or that end
  // there; and true copies.
  void SetUp() override {
    std::mt19937 random(4049);
    for (std::size_t size :
         {0, 1, 32767, 32768, 49152, 49153, 65535, 65536, 65537, 131072, 300000}) {
      tree.File("sizes/" + std::to_string(size), Noise(random, size));
    }
    const std::string base = Noise(random, 300000);
    for (std::size_t at : {4097, 32768, 49152, 49153, 65536, 131072, 299999}) {
      std::string changed = base;
      changed[at] ^= 1;
      tree.File("tails/at" + std::to_string(at), changed);
    }
    for (std::size_t size : {32768, 49152, 49153, 65536, 65537, 299999}) {
      tree.File("tails/cut" + std::to_string(size), base.substr(0, size));
    }
    tree.File("tails/base", base);
    tree.File("copies/base", base);
    tree.File("copies/65537", tree.Read("sizes/65537"));
    tree.File("copies/empty", "");
  }
};

// 49152 bytes is where a network file system cut a lane's 64 KiB run; 4097 cuts every run of
// either engine, and leaves the reads after it off the pages' bounds.
TEST_F(FuseCapped, ReadsCutShortInMidFileChangeNoReport) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a FUSE file system here needs root";
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "there is no /dev/fuse to mount with";
  if (*CappedFs == '\0') GTEST_SKIP() << "the capped file system was not built (no libfuse3)";

  struct Mode {
    const char* Name;
    bool OneCpu;
    const char* Engine;
  };
  const Mode modes[] = {{"the lanes on one CPU", true, "lanes"},
                        {"the lanes on all CPUs", false, "lanes"},
                        {"one stream on one CPU", true, "single"},
                        {"one stream on all CPUs", false, "single"}};
  const std::vector<std::string> args{"-v2", "*.*"};
  const std::string expected =
      CrLf({"#1", "1) copies\\65537", "2) sizes\\65537", "#2", "1) copies\\base", "2) tails\\base",
            "#3", "1) copies\\empty", "2) sizes\\0"});
  for (std::size_t cap : {49152, 4097}) {
    SCOPED_TRACE("reads capped at " + std::to_string(cap));
    CappedMount mount(tree.Root(), cap);
    if (!mount.Failure().empty()) GTEST_SKIP() << mount.Failure();
    for (const Mode& mode : modes) {
      SCOPED_TRACE(mode.Name);
      RunOptions options = InRoot();
      options.OneCpu = mode.OneCpu;
      options.Env = {{"TWINLYST_MD5", mode.Engine}};
      RunResult source = RunTwinlyst(args, options);
      ASSERT_EQ(source.Status, 0);
      ASSERT_EQ(Relative(source.Out, Path("")), expected);
      options.Cwd = mount.Dir();
      // The fault showed only on some runs.
      for (int round = 0; round < 3; ++round) {
        RunResult capped = RunTwinlyst(args, options);
        EXPECT_EQ(capped.Status, 0);
        EXPECT_EQ(Relative(capped.Out, mount.Dos()), Relative(source.Out, Path("")));
      }
    }
  }
}

}  // namespace
