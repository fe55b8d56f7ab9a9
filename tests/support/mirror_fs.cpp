// A FUSE pass-through of a source directory that can be written through, with inode numbers of
// its own, as bindfs and sshfs show a tree: one file seen on two devices with two numbers and
// the same times. Usage: twinlyst_mirror_fs SOURCE MOUNTPOINT [FUSE options, such as -f].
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

// Set once by main before fuse_main starts and only read by the operations after that; empty when
// the source is the root.
std::string Source;

// Paths arrive starting with '/', so plain joining works: "/src" and "/a/b" give "/src/a/b", and
// an empty Source leaves "/a/b".
std::string InSource(const char* path) {
  return Source + path;
}

// FUSE wants a negated errno, where the host gives -1. Pass the host call's result straight in,
// before anything else can change errno.
int Result(int r) {
  return r < 0 ? -errno : 0;
}

// lstat, so a symbolic link is reported as itself and not as its target.
int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  return Result(lstat(InSource(path).c_str(), st));
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  DIR* dir = opendir(InSource(path).c_str());
  if (dir == nullptr) return -errno;
  while (dirent* entry = readdir(dir)) {
    // Offset 0 hands over the whole listing in one call; only names are given, and a nonzero
    // answer means the buffer takes no more.
    if (fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  closedir(dir);
  return 0;
}

// The caller's own flags go through, so writing works. The descriptor stays in fh for Read and
// Write until Release closes it; a link as the last part of the path is refused.
int Open(const char* path, fuse_file_info* info) {
  int fd = open(InSource(path).c_str(), info->flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -errno;
  info->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* info) {
  int fd = open(InSource(path).c_str(), info->flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  info->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

// Reads at the given offset without moving a file position, so calls sharing the descriptor don't
// disturb each other.
int Read(const char*, char* buffer, std::size_t n, off_t offset, fuse_file_info* info) {
  ssize_t got = pread(static_cast<int>(info->fh), buffer, n, offset);
  return got < 0 ? -errno : static_cast<int>(got);
}

int Write(const char*, const char* buffer, std::size_t n, off_t offset, fuse_file_info* info) {
  ssize_t put = pwrite(static_cast<int>(info->fh), buffer, n, offset);
  return put < 0 ? -errno : static_cast<int>(put);
}

int Release(const char*, fuse_file_info* info) {
  close(static_cast<int>(info->fh));
  return 0;
}

int Unlink(const char* path) {
  return Result(unlink(InSource(path).c_str()));
}

// The flags reach the source's file system, so a rename that must not replace, or that exchanges
// two names, keeps its meaning.
int Rename(const char* from, const char* to, unsigned flags) {
  return Result(renameat2(AT_FDCWD, InSource(from).c_str(), AT_FDCWD, InSource(to).c_str(), flags));
}

int Link(const char* from, const char* to) {
  return Result(link(InSource(from).c_str(), InSource(to).c_str()));
}

// Nothing is cached, so that a name made on either side shows on the other at once.
void* Init(fuse_conn_info*, fuse_config* config) {
  config->entry_timeout = 0;
  config->negative_timeout = 0;
  config->attr_timeout = 0;
  // FUSE then numbers the files itself and ignores the st_ino that GetAttr copied from the source.
  config->use_ino = 0;
  return nullptr;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SOURCE MOUNTPOINT [FUSE options]\n", argv[0]);
    return 2;
  }
  if (!TakeSource(argv[1], Source)) {
    std::fprintf(stderr, "%s: needs an existing source directory\n", argv[0]);
    return 2;
  }
  fuse_operations operations = {};
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.create = Create;
  operations.read = Read;
  operations.write = Write;
  operations.release = Release;
  operations.unlink = Unlink;
  operations.rename = Rename;
  operations.link = Link;
  operations.init = Init;
  // FUSE must not see SOURCE: "prog /src /mnt -f" becomes "prog /mnt -f" plus the name option.
  std::vector<char*> args{argv[0]};
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(const_cast<char*>("-ofsname=twinlyst_mirror"));
  return fuse_main(static_cast<int>(args.size()), args.data(), &operations, nullptr);
}
