#include "wendlow/platform/memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

// glibc's allocator only: the sanitizers bring their own, which keeps freed blocks on purpose.
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
// The process's anonymous memory in KB, as the system counts it.
long anonymous_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

// A worker thread's heap, once its blocks are freed, goes back to the system, also after a large
// block was freed (which otherwise lets the heap keep tens of megabytes).
TEST(ReturnFreeMemoryPromptly, AWorkersFreedHeapLeavesTheProcess) {
  return_free_memory_promptly();
  void* volatile large = std::malloc(std::size_t{30} << 20);  // volatile: the pair must happen
  std::free(large);
  const long before = anonymous_kb();
  ASSERT_GT(before, 0);
  std::thread([] {
    std::vector<char*> blocks;
    for (int i = 0; i < 192; ++i) {
      blocks.push_back(static_cast<char*>(std::malloc(std::size_t{256} << 10)));
      std::memset(blocks.back(), 1, std::size_t{256} << 10);
    }
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
  }).join();
  release_free_memory();
  EXPECT_LT(anonymous_kb() - before, 16 * 1024);  // of the 48 MB the worker used
}
#endif

}  // namespace
}  // namespace wendlow::platform
