#pragma once
// Hands memory that the allocator keeps after large, short-lived work back to the system.

namespace wendlow::platform {

// Best effort; does nothing where the allocator offers no such call.
void release_free_memory();

// Blocks of a megabyte or more get pages of their own, returned to the system when freed. Without
// this the allocator raises that limit after freeing a large block, so later multi-megabyte
// buffers (transcript texts, decoded records) come from the workers' arenas and stay there, and
// the process grows with the number of transcripts a cycle goes through. Process-wide; best
// effort, and nothing where the allocator has no such setting.
void keep_large_blocks_separate();

}  // namespace wendlow::platform
