#include "wendlow/platform/memory.hpp"

#include <malloc.h>
#include <windows.h>

namespace wendlow::platform {

void release_free_memory() { ::_heapmin(); }

void return_free_memory_promptly() {}

void* allocate_pages(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void free_pages(void* block, std::size_t) {
  if (block != nullptr) ::VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace wendlow::platform
