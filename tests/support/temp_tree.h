// Temporary fixture directories and file helpers shared by the unit and end-to-end tests.
#pragma once

#include <string>
#include <vector>

// Joins lines, each followed by CR LF.
std::string CrLf(const std::vector<std::string>& lines);

// The bytes of a host file (empty when it cannot be read).
std::string ReadAll(const std::string& path);
// Writes bytes to a host file, created or emptied; throws when it cannot.
void WriteAll(const std::string& path, const std::string& bytes);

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
