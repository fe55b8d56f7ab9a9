// The README's recipes for removing and linking copies, run as they stand, with mawk and with
// busybox's shell and tools, on a fixture tree in place of /home/ann.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;

// The indented blocks of the README's section on removing and linking copies, each one recipe.
std::vector<std::string> Recipes() {
  std::string readme = ReadAll(TWINLYST_README);
  std::size_t start = readme.find("\n## Removing and linking copies\n");
  std::size_t end = readme.find("\n## ", start + 1);
  std::istringstream section(readme.substr(start, end - start));
  std::vector<std::string> recipes;
  bool inBlock = false;
  for (std::string line; std::getline(section, line);) {
    bool code = line.compare(0, 4, "    ") == 0;
    if (code && !inBlock) recipes.emplace_back();
    if (code) recipes.back() += line.substr(4) + "\n";
    inBlock = code;
  }
  return recipes;
}

// The recipe with /home/ann, in both its spellings, made the fixture tree's root.
std::string InTree(std::string recipe, const std::string& root) {
  for (const std::string from : {"c:/home/ann", "/home/ann"}) {
    std::string to = from[0] == 'c' ? "c:" + root : root;
    for (std::size_t at; (at = recipe.find(from)) != std::string::npos;) {
      recipe.replace(at, from.size(), to);
    }
  }
  return recipe;
}

// A shell and its tools: a directory that is the whole PATH of a recipe's run, where "sh" is
// run as sh -c recipe (busybox tells its applets by that name).
struct Flavor {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Tools;  // name, the program it is
};

// The one file among paths that exists, or empty.
std::string FirstThere(std::initializer_list<const char*> paths) {
  for (const char* path : paths) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

class CompanionRecipes : public TreeTest {
 protected:
  // Two groups, with a blank in a name; times make the oldest of each group another file than
  // its first.
  void MakeTree() {
    for (const auto& entry : fs::directory_iterator(tree.Root())) fs::remove_all(entry.path());
    const struct {
      const char* Rel;
      const char* Bytes;
      int Age;
    } files[] = {{"pics/originals/sun.jpg", "sun\n", 100},
                 {"pics/sun.jpg", "sun\n", 300},
                 {"pics/2019/sun.jpg", "sun\n", 200},
                 {"pics/originals/sea.jpg", "sea\n", 100},
                 {"pics/2019/sea copy.jpg", "sea\n", 50}};
    for (const auto& f : files) {
      tree.File(f.Rel, f.Bytes);
      timespec times[2] = {{1577836800 + f.Age, 0}, {1577836800 + f.Age, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, tree.Host(f.Rel).c_str(), times, 0), 0);
    }
  }

  // The tools' directory of a flavor, with both programs beside them.
  std::string ToolsOf(const Flavor& flavor) {
    std::string dir = tools.Host(flavor.Name);
    fs::create_directories(dir);
    std::vector<std::pair<std::string, std::string>> all = flavor.Tools;
    all.emplace_back("twinlyst", TwinlystPath());
    all.emplace_back("twinlyst-paths", CompanionPath());
    for (const auto& [name, program] : all) {
      std::error_code ignored;
      fs::create_symlink(program, dir + "/" + name, ignored);
    }
    return dir;
  }

  // Runs one recipe in the tree's root.
  RunResult RunRecipe(const Flavor& flavor, const std::string& recipe) {
    RunOptions options = InRoot();
    std::string dir = ToolsOf(flavor);
    options.Executable = dir + "/sh";
    options.Native = true;
    options.Env = {{"PATH", dir}};
    return Child({"-c", "set -e\n" + InTree(recipe, tree.Root())}, options).Wait();
  }

  std::string Host(const std::string& rel) const { return tree.Host(rel); }

  // What an act prints for its groups (each the file kept, then its copies): the dry run's
  // lines, then the act's, with the verb's two forms ("remove", "removed").
  std::string ActLines(const std::string& verb, const std::string& done,
                       const std::vector<std::vector<std::string>>& groups) const {
    std::string planned, acted;
    for (const auto& group : groups) {
      planned += "keep " + Host(group[0]) + "\n";
      acted += "kept " + Host(group[0]) + "\n";
      for (std::size_t i = 1; i < group.size(); ++i) {
        planned += "would " + verb + " " + Host(group[i]) + "\n";
        acted += done + " " + Host(group[i]) + "\n";
      }
    }
    return planned + acted;
  }

  ino_t Inode(const std::string& rel) const {
    struct stat st;
    return lstat(tree.Host(rel).c_str(), &st) == 0 ? st.st_ino : 0;
  }

  TempTree tools;
};

TEST_F(CompanionRecipes, EachRecipeDoesWhatTheReadmeSays) {
  std::vector<std::string> recipes = Recipes();
  ASSERT_EQ(recipes.size(), 3u);
  std::string busybox = FirstThere({"/bin/busybox", "/usr/bin/busybox"});
  std::string mawk = FirstThere({"/usr/bin/mawk"});
  std::vector<Flavor> flavors;
  if (!mawk.empty()) {
    flavors.push_back({"mawk",
                       {{"sh", FirstThere({"/bin/dash", "/bin/sh"})},
                        {"awk", mawk},
                        {"sort", FirstThere({"/usr/bin/sort", "/bin/sort"})}}});
  }
  if (!busybox.empty()) {
    flavors.push_back({"busybox", {{"sh", busybox}, {"awk", busybox}, {"sort", busybox}}});
  }
  const std::string seaCopy = "pics/2019/sea copy.jpg", sea = "pics/originals/sea.jpg";
  const std::string sun = "pics/originals/sun.jpg", sun2019 = "pics/2019/sun.jpg",
                    sunTop = "pics/sun.jpg";
  for (const Flavor& flavor : flavors) {
    SCOPED_TRACE(flavor.Name);
    MakeTree();
    RunResult removed = RunRecipe(flavor, recipes[0]);
    EXPECT_EQ(removed.Status, 0);
    EXPECT_EQ(removed.Out, ActLines("remove", "removed", {{sea, seaCopy}, {sun, sun2019, sunTop}}));
    EXPECT_EQ(removed.Err,
              "twinlyst-paths: would remove 3 files, freeing 12 bytes\n"
              "twinlyst-paths: removed 3 files, 12 bytes freed\n");
    for (const std::string& rel : {seaCopy, sun2019, sunTop}) EXPECT_EQ(Inode(rel), 0u) << rel;
    EXPECT_EQ(tree.Read(sea), "sea\n");
    EXPECT_EQ(tree.Read(sun), "sun\n");

    MakeTree();
    const std::string makeReport = recipes[0].substr(0, recipes[0].find('\n') + 1);
    ASSERT_EQ(RunRecipe(flavor, makeReport).Status, 0);
    RunResult folders = RunRecipe(flavor, recipes[1]);
    EXPECT_EQ(folders.Status, 0);
    EXPECT_EQ(folders.Out, "2 " + Host("pics/originals") + "\n1 " + Host("pics") + "\n");
    EXPECT_EQ(folders.Err, "");

    RunResult linked = RunRecipe(flavor, recipes[2]);
    EXPECT_EQ(linked.Status, 0);
    EXPECT_EQ(linked.Out, ActLines("link", "linked", {{seaCopy, sea}, {sun, sun2019, sunTop}}));
    EXPECT_EQ(linked.Err,
              "twinlyst-paths: would link 3 files, freeing 12 bytes\n"
              "twinlyst-paths: linked 3 files, 12 bytes freed\n");
    EXPECT_EQ(Inode(sea), Inode(seaCopy));
    EXPECT_EQ(Inode(sun2019), Inode(sun));
    EXPECT_EQ(Inode(sunTop), Inode(sun));
  }
  if (flavors.size() < 2) GTEST_SKIP() << "mawk or busybox is missing; ./check installs both";
}

}  // namespace
