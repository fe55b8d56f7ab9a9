// Runs the built twinlyst executable on fixture trees made in a temporary directory.
#pragma once

#include <string>
#include <utility>
#include <vector>

// What one run of the program gave: the bytes of standard output and the exit status.
struct RunResult {
  std::string Out;
  int Status = -1;
};

struct RunOptions {
  std::string Cwd;                                         // empty: the test's current directory
  std::vector<std::pair<std::string, std::string>> Env;   // added to the environment
  std::string Stdin;                                       // fed to standard input
  std::string StdoutPath;  // when set, standard output goes to this file (left there)
};

// The path of the built executable, with its text block.
const std::string& TwinlystPath();

// Runs twinlyst with args. NLSPATH and LANG (in any case) are removed from the environment before
// Env is added, so the texts come from the executable unless a test asks otherwise.
RunResult RunTwinlyst(const std::vector<std::string>& args, const RunOptions& options = {});

// Joins lines, each followed by CR LF.
std::string CrLf(const std::vector<std::string>& lines);

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // The host path of the root, or of rel below it.
  const std::string& Root() const { return root_; }
  std::string Host(const std::string& rel) const;
  // The DOS view of rel below the root: "C:\tmp\...\rel" with backslashes ("c:" with lower = true).
  std::string Dos(const std::string& rel = "", bool lower = false) const;

  // Makes a file (and the directories on its way) with the given content.
  void File(const std::string& rel, const std::string& content = "");
  // Makes a directory and the directories on its way.
  void Dir(const std::string& rel);
  // Reads a file's bytes.
  std::string Read(const std::string& rel) const;

 private:
  std::string root_;
};
