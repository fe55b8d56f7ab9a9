#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace fs = std::filesystem;

namespace {

bool IsTextVariable(const char* entry) {
  return strncasecmp(entry, "NLSPATH=", 8) == 0 || strncasecmp(entry, "LANG=", 5) == 0;
}

std::vector<std::string> ChildEnvironment(const RunOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!IsTextVariable(*e)) env.emplace_back(*e);
  }
  for (const auto& [name, value] : options.Env) env.push_back(name + "=" + value);
  return env;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

const std::string& TwinlystPath() {
  static const std::string path = TWINLYST_EXE;
  return path;
}

RunResult RunTwinlyst(const std::vector<std::string>& args, const RunOptions& options) {
  TempTree io;
  const std::string outPath = options.StdoutPath.empty() ? io.Host("stdout") : options.StdoutPath;
  const std::string inPath = io.Host("stdin");
  WriteAll(inPath, options.Stdin);

  std::vector<std::string> env = ChildEnvironment(options);
  std::vector<char*> argv{const_cast<char*>(TwinlystPath().c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open(inPath.c_str(), O_RDONLY);
    if (out < 0 || in < 0 || dup2(out, 1) < 0 || dup2(in, 0) < 0) _exit(126);
    if (!options.Cwd.empty() && chdir(options.Cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) throw std::runtime_error("waitpid failed");
  RunResult result;
  result.Out = ReadAll(outPath);
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string CrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

TempTree::TempTree() {
  std::string pattern = (fs::temp_directory_path() / "twinlyst-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = fs::canonical(pattern).string();
}

// Directories a test made unreadable must be opened again before they can be removed.
void MakeRemovable(const fs::path& dir) {
  std::error_code ignored;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (const auto& entry : fs::directory_iterator(dir, ignored)) {
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) MakeRemovable(entry.path());
  }
}

TempTree::~TempTree() {
  MakeRemovable(root_);
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string TempTree::Host(const std::string& rel) const {
  return rel.empty() ? root_ : root_ + "/" + rel;
}

std::string TempTree::Dos(const std::string& rel, bool lower) const {
  std::string dos = std::string(lower ? "c:" : "C:") + Host(rel);
  for (char& c : dos) {
    if (c == '/') c = '\\';
    if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return dos;
}

void TempTree::File(const std::string& rel, const std::string& content) {
  fs::path path = Host(rel);
  fs::create_directories(path.parent_path());
  WriteAll(path.string(), content);
}

void TempTree::Dir(const std::string& rel) { fs::create_directories(Host(rel)); }

std::string TempTree::Read(const std::string& rel) const { return ReadAll(Host(rel)); }
