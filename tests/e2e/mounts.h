// Mounts made for one test as root, each taken away when the test ends, also when it fails.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

// A mount on a directory of the fixture tree; Why says why there is none.
class ScopedMount {
 public:
  // A bind mount of folder on on.
  static ScopedMount Bind(const std::string& folder, const std::string& on) {
    ScopedMount m(on);
    if (m.NeedRoot()) m.Try(mount(folder.c_str(), on.c_str(), nullptr, MS_BIND, nullptr));
    return m;
  }
  // A small tmpfs, a file system of its own, on on; of size bytes when set.
  static ScopedMount Tmpfs(const std::string& on, const std::string& size = "4m") {
    ScopedMount m(on);
    if (m.NeedRoot()) {
      m.Try(mount("twinlyst-test", on.c_str(), "tmpfs", 0, ("size=" + size).c_str()));
    }
    return m;
  }
  // An overlay of lower (and upper, with its work directory) on on.
  static ScopedMount Overlay(const std::string& lower, const std::string& upper,
                             const std::string& work, const std::string& on) {
    ScopedMount m(on);
    std::string options = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
    if (m.NeedRoot()) m.Try(mount("overlay", on.c_str(), "overlay", 0, options.c_str()));
    return m;
  }
  // Makes the mounted file system read-only from now on; false (and Why) when it cannot.
  bool MakeReadOnly() {
    if (mount(nullptr, On.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0) return true;
    Why = std::string("the read-only remount failed: ") + std::strerror(errno);
    return false;
  }
  // A fresh XFS in a sparse image file, loop-mounted on on (mkfs.xfs from xfsprogs).
  static ScopedMount Xfs(const std::string& image, const std::string& on) {
    // XFS refuses file systems under 300 MiB; the image is sparse, so it costs what is written.
    return Image(image, on, "xfs", "-q -f -m reflink=1", "320M", "xfsprogs");
  }
  // A fresh Btrfs in a sparse image file, loop-mounted on on (mkfs.btrfs from btrfs-progs).
  static ScopedMount Btrfs(const std::string& image, const std::string& on) {
    return Image(image, on, "btrfs", "-q -f", "320M", "btrfs-progs");
  }

  ScopedMount(ScopedMount&& other) noexcept
      : On(std::move(other.On)), Mounted(other.Mounted), Why(std::move(other.Why)) {
    other.Mounted = false;
  }
  ~ScopedMount() {
    if (Mounted) umount2(On.c_str(), MNT_DETACH);
  }

  std::string On;
  bool Mounted = false;
  std::string Why;

 private:
  explicit ScopedMount(std::string on) : On(std::move(on)) {}
  bool NeedRoot() {
    if (geteuid() == 0) return true;
    Why = "mounts need root";
    return false;
  }
  void Try(int result) {
    Mounted = result == 0;
    if (!Mounted) Why = std::string("the mount failed: ") + std::strerror(errno);
  }
  // A file system of type made by its mkfs with options in a sparse image of size, loop-mounted.
  static ScopedMount Image(const std::string& image, const std::string& on, const std::string& type,
                           const std::string& options, const std::string& size,
                           const std::string& package) {
    ScopedMount m(on);
    if (!m.NeedRoot()) return m;
    const std::string sbin = "/usr/sbin/mkfs." + type, bin = "/sbin/mkfs." + type;
    const char* mkfs = Found({sbin.c_str(), bin.c_str()});
    if (mkfs == nullptr) {
      m.Why = "no mkfs." + type + " (" + package + ") on this machine";
      return m;
    }
    std::string make = "truncate -s " + size + " '" + image + "' && " + mkfs + " " + options +
                       " '" + image + "' && mount -o loop '" + image + "' '" + on + "'";
    m.Mounted = std::system(make.c_str()) == 0;
    if (!m.Mounted) m.Why = "mkfs." + type + " or the loop mount failed: " + make;
    return m;
  }
  static const char* Found(std::initializer_list<const char*> paths) {
    for (const char* path : paths) {
      if (access(path, X_OK) == 0) return path;
    }
    return nullptr;
  }
};
