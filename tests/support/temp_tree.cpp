#include "tests/support/temp_tree.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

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

std::string CrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

namespace {

// Directories a test made unreadable must be opened again before they can be removed.
void MakeRemovable(const fs::path& dir) {
  std::error_code ignored;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (const auto& entry : fs::directory_iterator(dir, ignored)) {
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) MakeRemovable(entry.path());
  }
}

}  // namespace

TempTree::TempTree() {
  std::string pattern = (fs::temp_directory_path() / "twinlyst-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = fs::canonical(pattern).string();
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

void TempTree::Dir(const std::string& rel) {
  fs::create_directories(Host(rel));
}

std::string TempTree::Read(const std::string& rel) const {
  return ReadAll(Host(rel));
}
