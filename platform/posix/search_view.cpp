#include "platform/posix/search_view.h"

#include <fcntl.h>
#include <sys/vfs.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/posix/host_names.h"
#include "platform/posix/syscalls.h"
#include "platform/view.h"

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

// DOS packed local date and time: years from 1980, months, days, hours, minutes, seconds / 2.
std::uint32_t Packed(const struct tm& t) {
  std::uint32_t year = static_cast<std::uint32_t>(std::min(t.tm_year - 80, 127));
  return year << 25 | static_cast<std::uint32_t>(t.tm_mon + 1) << 21 |
         static_cast<std::uint32_t>(t.tm_mday) << 16 | static_cast<std::uint32_t>(t.tm_hour) << 11 |
         static_cast<std::uint32_t>(t.tm_min) << 5 | static_cast<std::uint32_t>(t.tm_sec / 2);
}

// The C library converts to local time under one lock for the whole process, which the threads
// judging a long directory fought over: a third of the time /usr/share/man/man1's 18,000 entries
// took. Files mostly share their hours (a package's files are stamped alike), so each thread keeps
// the last local hour it met, taken only when both its ends are whole: 3,599 seconds apart on the
// local clock as on the universal one, no change of offset lies between them, and every second
// inside is the hour's start and that many seconds.
constexpr time_t SecondsPerHour = 3600;

struct LocalHour {
  bool Known = false;
  time_t Start = 0;
  std::uint32_t Packed = 0;  // with no minutes or seconds
};

thread_local LocalHour LastHour;

void RememberHour(time_t when, const struct tm& t) {
  time_t start = when - (t.tm_min * 60 + t.tm_sec);
  time_t last = start + SecondsPerHour - 1;
  struct tm first, end;
  LastHour.Known = localtime_r(&start, &first) != nullptr && localtime_r(&last, &end) != nullptr &&
                   first.tm_min == 0 && first.tm_sec == 0 && end.tm_min == 59 && end.tm_sec == 59 &&
                   first.tm_hour == t.tm_hour && end.tm_hour == t.tm_hour &&
                   first.tm_mday == t.tm_mday && end.tm_mday == t.tm_mday;
  if (!LastHour.Known) return;
  LastHour.Start = start;
  LastHour.Packed = Packed(first);
}

}  // namespace

std::uint32_t PackedTime(time_t when) {
  if (LastHour.Known && when >= LastHour.Start && when - LastHour.Start < SecondsPerHour) {
    auto into = static_cast<std::uint32_t>(when - LastHour.Start);
    return LastHour.Packed | (into / 60) << 5 | (into % 60) / 2;
  }
  struct tm t;
  if (localtime_r(&when, &t) == nullptr || t.tm_year < 80) return (1u << 21) | (1u << 16);
  RememberHour(when, t);
  return Packed(t);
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

Judgement JudgeEntry(int dirFd, dev_t dirDevice, const char* name, std::uint8_t attrs,
                     const struct stat& st, int (*openAt)(int, const char*, int, mode_t),
                     std::uint8_t& attr) {
  attr = AttributesOf(name, st);
  bool directory = S_ISDIR(st.st_mode);
  if ((!S_ISREG(st.st_mode) && !directory) || !AttributesAdmit(attr, attrs)) {
    return Judgement::PassedOver;
  }
  if (!directory || st.st_dev == dirDevice) return Judgement::Delivered;
  int fd = openAt(dirFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return Judgement::CannotTell;
  bool pseudo = false;
  bool known = FileSystemOf(fd, pseudo);
  Sys.Close(fd);
  if (!known) return Judgement::CannotTell;
  return pseudo ? Judgement::PassedOver : Judgement::Delivered;
}
