#pragma once
// Hands memory that the allocator keeps after large, short-lived work back to the system.

#include <cstddef>

namespace wendlow::platform {

// Best effort; does nothing where the allocator offers no such call.
void release_free_memory();

// A block of `bytes` taken straight from the system, outside the allocator's heaps, zero-filled and
// aligned to a page; none when the system refuses. For large short-lived blocks: given back with
// free_pages, its memory leaves the process at once instead of staying in a heap.
void* allocate_pages(std::size_t bytes);
// Gives back a block of allocate_pages with the same size. Null does nothing.
void free_pages(void* block, std::size_t bytes);

}  // namespace wendlow::platform
