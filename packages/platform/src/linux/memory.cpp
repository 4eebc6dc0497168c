#include "wendlow/platform/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>

namespace wendlow::platform {

void release_free_memory() { ::malloc_trim(0); }

void* allocate_pages(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void free_pages(void* block, std::size_t bytes) {
  if (block != nullptr) ::munmap(block, bytes);
}

}  // namespace wendlow::platform
