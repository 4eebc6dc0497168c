#include "wendlow/platform/memory.hpp"

#include <malloc.h>

namespace wendlow::platform {

void release_free_memory() { ::_heapmin(); }

// The Windows heap already serves large blocks from pages of their own.
void keep_large_blocks_separate() {}

}  // namespace wendlow::platform
