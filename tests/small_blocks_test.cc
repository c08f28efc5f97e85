#include "platform/small_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace spool {
namespace {

struct Block {
  unsigned char* bytes;
  std::size_t size;
  unsigned char fill;
};

// Every size up to past the largest class, many of each across chunk
// edges: aligned, and no block overlaps another.
TEST(SmallBlocks, BlocksOfEverySizeAreAlignedAndApart) {
  std::vector<Block> blocks;
  for (int round = 0; round < 40; ++round) {
    for (std::size_t size = 0; size <= 600; size += 7) {
      auto* bytes = static_cast<unsigned char*>(take_block(size));
      ASSERT_NE(nullptr, bytes);
      EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(bytes) % 16) << size;
      const auto fill = static_cast<unsigned char>(blocks.size() * 31 + 7);
      std::memset(bytes, fill, size);
      blocks.push_back({bytes, size, fill});
    }
  }
  for (const Block& b : blocks) {
    for (std::size_t i = 0; i < b.size; ++i) {
      ASSERT_EQ(b.fill, b.bytes[i]) << b.size;
    }
  }
  for (const Block& b : blocks) {
    give_block(b.bytes);
  }
}

TEST(SmallBlocks, AGivenBackBlockIsTakenAgainAndLargeOnesComeAndGo) {
  void* first = take_block(40);
  give_block(first);
  EXPECT_EQ(first, take_block(33));  // the same size class, at once
  give_block(first);

  auto* large = static_cast<char*>(take_block(3 << 20));
  ASSERT_NE(nullptr, large);
  std::memset(large, 'x', 3 << 20);
  give_block(large);
  give_block(nullptr);
}

}  // namespace
}  // namespace spool
