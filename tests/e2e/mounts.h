// Mounts made for one test as root, each taken away when the test ends, also when it fails.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
    ScopedMount m(on);
    if (!m.NeedRoot()) return m;
    const char* mkfs = Found({"/usr/sbin/mkfs.xfs", "/sbin/mkfs.xfs"});
    if (mkfs == nullptr) {
      m.Why = "no mkfs.xfs (xfsprogs) on this machine";
      return m;
    }
    // XFS refuses file systems under 300 MiB; the image is sparse, so it costs what is written.
    std::string make = "truncate -s 320M '" + image + "' && " + mkfs + " -q -f -m reflink=1 '" +
                       image + "' && mount -o loop '" + image + "' '" + on + "'";
    m.Mounted = std::system(make.c_str()) == 0;
    if (!m.Mounted) m.Why = "mkfs.xfs or the loop mount failed: " + make;
    return m;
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
  static const char* Found(std::initializer_list<const char*> paths) {
    for (const char* path : paths) {
      if (access(path, X_OK) == 0) return path;
    }
    return nullptr;
  }
};
