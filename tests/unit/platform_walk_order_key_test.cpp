// The read-ahead's walk-order key: keys compare as the walk meets their directories, and a key as
// deep as it reaches has no child keys.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/ahead/walk_order_key.h"

namespace {

// The key of the directory at path below root number root.
WalkOrderKey KeyOf(std::uint64_t root, const std::vector<std::uint32_t>& path) {
  WalkOrderKey key = WalkOrderKey::Root(root);
  for (std::uint32_t index : path) key = key.Child(index);
  return key;
}

// A key MaxDepth levels deep, every index zero but the last.
WalkOrderKey DeepestKey(std::uint32_t last) {
  std::vector<std::uint32_t> path(WalkOrderKey::MaxDepth - 1, 0);
  path.push_back(last);
  return KeyOf(1, path);
}

TEST(WalkOrderKey, ComparesAsTheWalkMeetsTheDirectories) {
  const std::uint32_t high = 0x80000000u;
  enum Order { Before, Same, After };  // where A comes against B
  const struct {
    const char* What;
    WalkOrderKey A, B;
    Order Is;
  } cases[] = {
      {"a directory before what is below it", KeyOf(5, {}), KeyOf(5, {0}), Before},
      {"what is below a directory after it", KeyOf(5, {2, 0}), KeyOf(5, {2}), After},
      {"below an earlier subdirectory before a later one", KeyOf(5, {0, 7, 7}), KeyOf(5, {1}),
       Before},
      {"a later subdirectory after what is below an earlier", KeyOf(5, {1}), KeyOf(5, {0, 9}),
       After},
      {"the view's order at the deepest level", KeyOf(5, {2, 3}), KeyOf(5, {2, 4}), Before},
      {"the same place", KeyOf(5, {2, 3}), KeyOf(5, {2, 3}), Same},
      {"indexes compare unsigned", KeyOf(5, {high - 1}), KeyOf(5, {high}), Before},
      {"a lower root number first, whatever the path", KeyOf(4, {9, 9}), KeyOf(5, {}), Before},
      {"a higher root number after", KeyOf(5, {0}), KeyOf(4, {0, 0}), After},
      {"root numbers of 64 bits", KeyOf(std::uint64_t{1} << 32, {}), KeyOf(1, {}), After},
      {"the deepest level still counts", DeepestKey(3), DeepestKey(4), Before},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(c.A < c.B, c.Is == Before);
    EXPECT_EQ(c.A == c.B, c.Is == Same);
    EXPECT_EQ(c.B < c.A, c.Is == After);
  }
}

TEST(WalkOrderKey, HasChildKeysDownToItsDepthOnly) {
  WalkOrderKey key = WalkOrderKey::Root(1);
  for (int depth = 0; depth < WalkOrderKey::MaxDepth; ++depth) {
    ASSERT_TRUE(key.HasChildKeys()) << "depth " << depth;
    key = key.Child(static_cast<std::uint32_t>(depth + 10));
    EXPECT_EQ(key.Depth(), depth + 1);
    EXPECT_EQ(key.Index(), static_cast<std::uint32_t>(depth + 10));
  }
  EXPECT_FALSE(key.HasChildKeys());
  // A child key made leaves its parent's as it was.
  WalkOrderKey parent = KeyOf(1, {3});
  WalkOrderKey child = parent.Child(8);
  EXPECT_EQ(parent.Depth(), 1);
  EXPECT_EQ(parent.Index(), 3u);
  EXPECT_TRUE(parent < child);
}

}  // namespace
