#include "wendlow/platform/memory.hpp"

#include <malloc.h>

namespace wendlow::platform {

void release_free_memory() { ::malloc_trim(0); }

}  // namespace wendlow::platform
