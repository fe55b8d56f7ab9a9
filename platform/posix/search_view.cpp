#include "platform/posix/search_view.h"

#include <sys/vfs.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/posix/host_names.h"

namespace {

// Kernel file systems that hold no files of the user's: a scan of the whole drive passes by them.
bool PseudoFileSystem(long type) {
  static const long Types[] = {
      0x9fa0,      // proc
      0x62656572,  // sysfs
      0x27e0eb,    // cgroup
      0x63677270,  // cgroup2
      0x64626720,  // debugfs
      0x74726163,  // tracefs
      0x73636673,  // securityfs
      0x6165676c,  // pstore
      0xcafe4a11,  // bpf
      0x62656570,  // configfs
      0xde5e81e4,  // efivarfs
      0x65735543,  // fusectl
      0x19800202,  // mqueue
      0x1cd1,      // devpts
      0x958458f6,  // hugetlbfs
  };
  for (long t : Types) {
    if (static_cast<std::uint32_t>(type) == static_cast<std::uint32_t>(t)) return true;
  }
  return false;
}

}  // namespace

// DOS packed local date and time: years from 1980, months, days, hours, minutes, seconds / 2.
std::uint32_t PackedTime(time_t when) {
  struct tm t;
  if (localtime_r(&when, &t) == nullptr || t.tm_year < 80) return (1u << 21) | (1u << 16);
  std::uint32_t year = static_cast<std::uint32_t>(std::min(t.tm_year - 80, 127));
  return year << 25 | static_cast<std::uint32_t>(t.tm_mon + 1) << 21 |
         static_cast<std::uint32_t>(t.tm_mday) << 16 | static_cast<std::uint32_t>(t.tm_hour) << 11 |
         static_cast<std::uint32_t>(t.tm_min) << 5 | static_cast<std::uint32_t>(t.tm_sec / 2);
}

std::uint8_t HiddenByName(std::string_view name) {
  return name.size() > 0 && name[0] == '.' && name != "." && name != ".." ? AttrHidden : 0;
}

std::uint8_t AttributesOf(std::string_view name, const struct stat& st) {
  std::uint8_t attr = (S_ISDIR(st.st_mode) ? AttrDirectory : AttrArchive) | HiddenByName(name);
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attr |= AttrReadOnly;
  return attr;
}

bool FileOrDirectory(int dirFd, const dirent& d) {
  if (d.d_type == DT_REG || d.d_type == DT_DIR) return true;
  return d.d_type == DT_UNKNOWN && InView(dirFd, d.d_name);
}

bool FileSystemOf(int fd, bool& pseudo) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  pseudo = PseudoFileSystem(static_cast<long>(fs.f_type));
  return true;
}
