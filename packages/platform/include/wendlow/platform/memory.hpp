#pragma once
// Hands memory that the allocator keeps after large, short-lived work back to the system.

#include <cstddef>

namespace wendlow::platform {

// Best effort; does nothing where the allocator offers no such call.
void release_free_memory();

// For a program that runs long and works in bursts: every thread's heap hands its free memory back
// to the system once a few megabytes of it lie at the heap's end. Left alone, glibc raises that
// mark up to 64 MB after large blocks were freed, and a sync cycle's worker heaps then keep tens of
// megabytes each until the process ends; release_free_memory does not reach those. Call once, at
// the start. Does nothing where the allocator needs no such setting.
void return_free_memory_promptly();

// A block of `bytes` taken straight from the system, outside the allocator's heaps, zero-filled and
// aligned to a page; none when the system refuses. For large short-lived blocks: given back with
// free_pages, its memory leaves the process at once instead of staying in a heap.
void* allocate_pages(std::size_t bytes);
// Gives back a block of allocate_pages with the same size. Null does nothing.
void free_pages(void* block, std::size_t bytes);

}  // namespace wendlow::platform
