// A read-only FUSE view of a source directory whose reads give at most a fixed number of bytes
// each, as network and FUSE file systems may anywhere in a file; the end-to-end tests digest
// through it. Usage: twinlyst_capped_fs SOURCE CAP MOUNTPOINT [FUSE options, such as -f].
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/fuse_source.h"

namespace {

std::string Source;
std::size_t Cap = 0;

// The source's path of a path inside the mount.
std::string InSource(const char* path) {
  return Source + path;
}

// Attributes come from the source as they are, so the walk sees the sizes and types it would there.
int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  return lstat(InSource(path).c_str(), st) == 0 ? 0 : -errno;
}

// Lists a directory of the source with each entry's attributes.
int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  DIR* dir = opendir(InSource(path).c_str());
  if (dir == nullptr) return -errno;
  while (dirent* entry = readdir(dir)) {
    struct stat st = {};
    st.st_ino = entry->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  closedir(dir);
  return 0;
}

// Opens for reading only; direct I/O keeps the kernel's page cache from joining short reads into
// full ones, so each read the reader makes is answered by Read below.
int Open(const char* path, fuse_file_info* info) {
  if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  int fd = open(InSource(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -errno;
  info->fh = static_cast<std::uint64_t>(fd);
  info->direct_io = 1;
  return 0;
}

// Gives at most Cap bytes, however many were asked for.
int Read(const char*, char* buffer, std::size_t n, off_t offset, fuse_file_info* info) {
  ssize_t got = pread(static_cast<int>(info->fh), buffer, n < Cap ? n : Cap, offset);
  return got < 0 ? -errno : static_cast<int>(got);
}

// Closes the source's file of an open.
int Release(const char*, fuse_file_info* info) {
  close(static_cast<int>(info->fh));
  return 0;
}

// Attributes may be cached; file contents never are.
void* Init(fuse_conn_info*, fuse_config* config) {
  config->direct_io = 1;
  config->kernel_cache = 0;
  return nullptr;
}

}  // namespace

// Takes the source and the cap off the command line and hands the rest to FUSE.
int main(int argc, char* argv[]) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SOURCE CAP MOUNTPOINT [FUSE options]\n", argv[0]);
    return 2;
  }
  char* end = nullptr;
  unsigned long cap = std::strtoul(argv[2], &end, 10);
  if (!TakeSource(argv[1], Source) || *end != '\0' || cap == 0) {
    std::fprintf(stderr, "%s: needs an existing source directory and a cap above 0\n", argv[0]);
    return 2;
  }
  Cap = cap;

  fuse_operations operations = {};
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.read = Read;
  operations.release = Release;
  operations.init = Init;
  std::vector<char*> args{argv[0]};
  for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(const_cast<char*>("-oro,fsname=twinlyst_capped"));
  return fuse_main(static_cast<int>(args.size()), args.data(), &operations, nullptr);
}
