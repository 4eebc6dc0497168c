#include "wendlow/platform/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>

namespace wendlow::platform {

void release_free_memory() { ::malloc_trim(0); }

void return_free_memory_promptly() {
  // A fixed trim mark also fixes the mmap threshold, which would otherwise stay at 128 KB: keep
  // blocks of up to 32 MB in the heaps, where glibc's own adjustment would have taken it.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 2 << 20);
}

void* allocate_pages(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // A large block is written through once and then dropped whole: huge pages cut its page faults
  // (one per 2 MiB instead of one per 4 KiB) where the system offers them on request.
  if (bytes >= (2u << 20)) ::madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}

void free_pages(void* block, std::size_t bytes) {
  if (block != nullptr) ::munmap(block, bytes);
}

}  // namespace wendlow::platform
