#include "wendlow/platform/memory.hpp"

#include <malloc.h>

namespace wendlow::platform {

void release_free_memory() { ::malloc_trim(0); }

void keep_large_blocks_separate() {
  // A fixed threshold also turns off the allocator's raising of it.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace wendlow::platform
