// What a search shows of a host entry: its attribute bits and time, whether the view holds it,
// and the kernel file systems a scan passes by. Shared by the walk's own directory reads and
// those made ahead of it; platform/posix only.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <string_view>

// The DOS packed local date and time of a host time.
std::uint32_t PackedTime(time_t when);

// The attribute bit a name alone gives: hidden for a dot name other than "." and "..".
std::uint8_t HiddenByName(std::string_view name);

// The view's attribute bits of an entry: directory or archive, hidden for dot names, read-only
// without any write permission bit.
std::uint8_t AttributesOf(std::string_view name, const struct stat& st);

// Whether a directory entry is a regular file or a directory. Where the directory read gives no
// type, the entry itself is asked, so that only what the view holds takes part in the case merge.
bool FileOrDirectory(int dirFd, const dirent& d);

// Tells, in pseudo, whether an open directory lies on a kernel file system that holds no files of
// the user's; gives false when the host cannot tell.
bool FileSystemOf(int fd, bool& pseudo);

// What a search makes of an entry.
enum class Judgement { Delivered, PassedOver, CannotTell };
// The one judge of what a search delivers, for the walk's own reads and those made ahead of it:
// an entry the host describes as st, named name in the directory dirFd on the file system
// dirDevice, is delivered when it is a regular file or a directory whose attribute bits (set in
// attr) a search for attrs admits, and not the root of a kernel file system mounted there.
// CannotTell when a directory on another file system cannot be opened, or its file system told;
// openAt opens it (the walk's own may relieve a want of descriptors, a thread ahead may not).
Judgement JudgeEntry(int dirFd, dev_t dirDevice, const char* name, std::uint8_t attrs,
                     const struct stat& st, int (*openAt)(int, const char*, int, mode_t),
                     std::uint8_t& attr);
