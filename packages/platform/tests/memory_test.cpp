#include "wendlow/platform/memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace wendlow::platform {
namespace {

TEST(AllocatePages, GivesZeroedWritablePageAlignedBlocks) {
  for (const std::size_t bytes : {std::size_t{1}, std::size_t{4096}, std::size_t{3} << 20}) {
    auto* block = static_cast<unsigned char*>(allocate_pages(bytes));
    ASSERT_NE(block, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 4096, 0u);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[bytes - 1], 0);
    std::memset(block, 0xA5, bytes);
    EXPECT_EQ(block[bytes / 2], 0xA5);
    free_pages(block, bytes);
  }
}

TEST(AllocatePages, NothingForNothing) {
  EXPECT_EQ(allocate_pages(0), nullptr);
  free_pages(nullptr, 0);  // does nothing
}

}  // namespace
}  // namespace wendlow::platform
