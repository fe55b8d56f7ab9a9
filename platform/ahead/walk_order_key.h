// A directory's place in the walk's order, as a value: the number of the root it lies below, then
// its index among the subdirectories of each level from that root down. Keys compare as the walk
// meets their directories: depth first, each level in the view's order, a directory before
// everything below it.
#pragma once

#include <cstdint>

class WalkOrderKey {
 public:
  // Most levels below a root a key holds. A directory deeper than this has no key: nothing is read
  // ahead there, and the walk's own searches below it are recorded as roots of their own, whose
  // keys start again. Real trees seldom go a dozen levels below a mask's directory (/usr/share
  // goes ten), and a key of more levels would be copied for each directory a thread considers.
  static constexpr int MaxDepth = 32;

  // The key of a root. Roots are numbered downwards: a root recorded while another is open lies
  // at the walk's place inside it, so the walk finishes it first.
  static WalkOrderKey Root(std::uint64_t number) {
    WalkOrderKey key;
    key.root_ = number;
    return key;
  }

  // Whether the directories one level below have keys.
  bool HasChildKeys() const { return depth_ < MaxDepth; }
  // The key of subdirectory index below this directory; only where HasChildKeys.
  WalkOrderKey Child(std::uint32_t index) const {
    WalkOrderKey child = *this;
    child.path_[child.depth_++] = index;
    return child;
  }

  int Depth() const { return depth_; }
  // The directory's index among its parent's subdirectories; only below a root.
  std::uint32_t Index() const { return path_[depth_ - 1]; }

  // Whether a's directory comes before b's in the walk.
  friend bool operator<(const WalkOrderKey& a, const WalkOrderKey& b) {
    if (a.root_ != b.root_) return a.root_ < b.root_;
    int common = a.depth_ < b.depth_ ? a.depth_ : b.depth_;
    for (int level = 0; level < common; ++level) {
      if (a.path_[level] != b.path_[level]) return a.path_[level] < b.path_[level];
    }
    return a.depth_ < b.depth_;
  }
  friend bool operator==(const WalkOrderKey& a, const WalkOrderKey& b) {
    return !(a < b) && !(b < a);
  }

 private:
  std::uint64_t root_ = 0;
  int depth_ = 0;
  std::uint32_t path_[MaxDepth] = {};
};
