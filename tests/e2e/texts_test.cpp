#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The shipped text block, from the source tree.
std::string ShippedBlock() {
  std::string path = __FILE__;
  path = path.substr(0, path.rfind("/tests/")) + "/texts/block.txt";
  return ReadFile(path);
}

// The lines of a block, split at CR LF.
std::vector<std::string> BlockLines(const std::string& block) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < block.size();) {
    std::size_t end = block.find("\r\n", start);
    if (end == std::string::npos) end = block.size();
    lines.push_back(block.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::size_t CountOf(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

const std::string ShippedSummary = SummaryLine(0);

TEST(ShippedTexts, HelpScreenIsTheBlocksHelpSectionAndOneLineEnd) {
  const std::vector<std::string> lines = BlockLines(ShippedBlock());
  ASSERT_EQ(lines.size(), 38u);
  ASSERT_EQ(lines[2], "Twinlyst version 1.1");
  ASSERT_EQ(lines[32], "#hotovo");
  const std::vector<std::string> help(lines.begin() + 2, lines.begin() + 32);

  RunResult r = RunTwinlyst({});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, CrLf(help) + "\r\n");
}

TEST(ShippedTexts, SummaryLine) {
  RunResult r = RunTwinlyst({"-v1"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, ShippedSummary);
}

TEST(ShippedTexts, BlockIsAppendedOnce512Aligned) {
  const std::string exe = ReadFile(TwinlystPath());
  const std::string block = ShippedBlock();
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(CountOf(exe, "##starttextu"), 1u);
  const std::size_t at = exe.find("##starttextu");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(at % 512, 0u);
  EXPECT_EQ(exe.substr(at), block);
  EXPECT_EQ(exe.substr(exe.size() - 8), "#konec\r\n");
  // The program's own copy of the marker is upper case, which the search never matches.
  EXPECT_GE(CountOf(exe.substr(0, at), "##STARTTEXTU"), 1u);
}

// A language file's block with texts of its own.
const std::string Czech =
    "##starttextu\r\n#napoveda\r\nNapoveda\r\n#hotovo\r\nHotovo!\r\nProhledal jsem\r\n"
    "#souboru\r\nsouboru.\r\n#konec\r\n";
const std::string CzechSummary = "\r\nHotovo!\r\nProhledal jsem 0 souboru.\r\n";

class LanguageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    Tree.File("nls/twinlyst.CZ", Czech);
    Tree.File("nls/TWINLYST.de", Czech.substr(14));  // no marker line
    Tree.File("nls/twinlyst.tr", Czech.substr(0, Czech.size() - 10));
  }
  RunResult Run(std::vector<std::pair<std::string, std::string>> env,
                std::vector<std::string> args = {"-v1"}) {
    RunOptions options;
    options.Env = std::move(env);
    return RunTwinlyst(args, options);
  }
  TempTree Tree;
};

TEST_F(LanguageFiles, ChosenByNlsPathAndLang) {
  const std::string nls = Tree.Dos("nls");
  struct Case {
    const char* What;
    std::vector<std::pair<std::string, std::string>> Env;
    std::string Expected;
  } cases[] = {
      {"no trailing backslash", {{"NLSPATH", nls}, {"LANG", "CZ"}}, CzechSummary},
      {"trailing backslash", {{"NLSPATH", nls + "\\"}, {"LANG", "CZ"}}, CzechSummary},
      {"trailing slash", {{"NLSPATH", nls + "/"}, {"LANG", "CZ"}}, CzechSummary},
      {"names in lower case", {{"nlspath", nls}, {"lang", "CZ"}}, CzechSummary},
      {"lower-case DOS path", {{"NLSPATH", Tree.Dos("nls", true)}, {"LANG", "cz"}}, CzechSummary},
      {"no marker line", {{"NLSPATH", nls}, {"LANG", "DE"}}, CzechSummary},
      {"only NLSPATH", {{"NLSPATH", nls}}, ShippedSummary},
      {"only LANG", {{"LANG", "CZ"}}, ShippedSummary},
      {"NLSPATH empty", {{"NLSPATH", ""}, {"LANG", "CZ"}}, ShippedSummary},
      {"LANG empty", {{"NLSPATH", nls}, {"LANG", ""}}, ShippedSummary},
  };
  for (const auto& c : cases) {
    RunResult r = Run(c.Env);
    EXPECT_EQ(r.Status, 0) << c.What;
    EXPECT_EQ(r.Out, c.Expected) << c.What;
  }
}

TEST_F(LanguageFiles, HelpScreenFromALanguageFile) {
  RunResult r = Run({{"NLSPATH", Tree.Dos("nls")}, {"LANG", "CZ"}}, {});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "Napoveda\r\n\r\n");
}

TEST_F(LanguageFiles, MissingSourceIsTheIoErrorStopEvenWithoutArguments) {
  struct Case {
    const char* What;
    std::string NlsPath;
    int Code;
  } cases[] = {
      {"missing file", Tree.Dos("nls"), 2},
      {"missing directory", Tree.Dos("nowhere"), 3},
  };
  for (const auto& c : cases) {
    RunResult r = Run({{"NLSPATH", c.NlsPath}, {"LANG", "XX"}}, {});
    EXPECT_EQ(r.Status, c.Code) << c.What;
    EXPECT_EQ(r.Out.rfind("Runtime error " + std::to_string(c.Code) + " at $", 0), 0u)
        << c.What << ": " << r.Out;
    EXPECT_EQ(r.Out.find("Twinlyst"), std::string::npos) << c.What;
  }
}

TEST_F(LanguageFiles, TruncatedFileEndsTheRunWithOneLine) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-v1"}}) {
    RunResult r = Run({{"NLSPATH", Tree.Dos("nls") + "\\"}, {"LANG", "tr"}}, args);
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "Text block damaged or missing: " + Tree.Dos("nls") + "\\twinlyst.tr\r\n");
  }
}

// Writes bytes into a FIFO from a thread of its own while a run reads it, and makes sure the
// thread ends even when the run never opened the FIFO.
class FifoWriter {
 public:
  FifoWriter(const std::string& path, std::string bytes) : path_(path) {
    signal(SIGPIPE, SIG_IGN);
    thread_ = std::thread([this, bytes = std::move(bytes)] {
      int fd = open(path_.c_str(), O_WRONLY);
      if (fd < 0) return;
      for (std::size_t at = 0; at < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      close(fd);
    });
  }
  ~FifoWriter() {
    // A reader of the test's own lets a writer still waiting in its open go on and end.
    int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    thread_.join();
    if (fd >= 0) close(fd);
  }

 private:
  std::string path_;
  std::thread thread_;
};

// A language file named exactly may be a FIFO, whose size cannot be known: it is read to its end,
// here with the block's first keyword line across the end of the second block the reading fills.
// A link is never followed, as the file itself (2) or as a folder on NLSPATH's way (3): no name
// of the view is.
TEST_F(LanguageFiles, AFifoIsReadToItsEndALinkIsNotFollowed) {
  namespace fs = std::filesystem;
  ASSERT_EQ(mkfifo(Tree.Host("nls/twinlyst.fi").c_str(), 0644), 0);
  {
    FifoWriter writer(Tree.Host("nls/twinlyst.fi"), std::string(8176, 'x') + Czech);
    RunResult r = Run({{"NLSPATH", Tree.Dos("nls")}, {"LANG", "fi"}});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, CzechSummary);
  }
  fs::create_symlink("twinlyst.CZ", Tree.Host("nls/twinlyst.ln"));
  fs::create_directory_symlink("nls", Tree.Host("linked"));
  struct Case {
    const char* What;
    std::string NlsPath;
    std::string Lang;
    int Code;
  } cases[] = {
      {"the file a link", Tree.Dos("nls"), "ln", 2},
      {"NLSPATH through a linked folder", Tree.Dos("linked"), "CZ", 3},
  };
  for (const auto& c : cases) {
    RunResult r = Run({{"NLSPATH", c.NlsPath}, {"LANG", c.Lang}});
    EXPECT_EQ(r.Status, c.Code) << c.What;
    EXPECT_EQ(r.Out.rfind("Runtime error " + std::to_string(c.Code) + " at $", 0), 0u)
        << c.What << ": " << r.Out;
  }
}

}  // namespace
