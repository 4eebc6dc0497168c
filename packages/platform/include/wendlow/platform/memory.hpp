#pragma once
// Hands memory that the allocator keeps after large, short-lived work back to the system.

namespace wendlow::platform {

// Best effort; does nothing where the allocator offers no such call.
void release_free_memory();

}  // namespace wendlow::platform
