#include "wendlow/platform/memory.hpp"

#include <malloc.h>

namespace wendlow::platform {

void release_free_memory() { ::_heapmin(); }

}  // namespace wendlow::platform
