#include "tests/support/temp_tree.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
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

// A random name is tried until one is free: create_directory makes it only when it is new, on
// every host.
TempTree::TempTree() {
  static std::mt19937_64 random{std::random_device{}()};
  static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "twinlyst-";
    for (int i = 0; i < 6; ++i) name += Letters[random() % (sizeof Letters - 1)];
    fs::path dir = fs::temp_directory_path() / name;
    std::error_code failed;
    if (fs::create_directory(dir, failed)) {
      // Only the owner may enter it, as a directory from mkdtemp.
      fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, failed);
      root_ = fs::canonical(dir).generic_string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

TempTree::~TempTree() {
  MakeRemovable(root_);
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string TempTree::Host(const std::string& rel) const {
  return rel.empty() ? root_ : root_ + "/" + rel;
}

// The drive under which the program being tested sees the host's root: C: for the Linux build,
// Z: for the Windows build under wine (TWINLYST_TEST_DRIVE). A Windows path has its own drive.
std::string TempTree::Dos(const std::string& rel, bool lower) const {
  std::string host = Host(rel);
  const char* drive = std::getenv("TWINLYST_TEST_DRIVE");
  std::string dos =
      host.size() >= 2 && host[1] == ':'
          ? host
          : std::string(drive != nullptr && *drive != '\0' ? drive : "C") + ":" + host;
  if (!lower) dos[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(dos[0])));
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
