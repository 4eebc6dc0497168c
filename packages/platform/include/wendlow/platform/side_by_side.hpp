#pragma once
// Independent pieces of one piece of work, on a few threads at once.

#include <cstddef>
#include <functional>

namespace wendlow::platform {

// Runs `work(i)` once for every i below `count`, on the calling thread and on up to
// `max_threads - 1` threads more (never more than there are pieces or hardware threads), and
// returns when every piece is done. The pieces run in no fixed order. Where a thread cannot be
// started, the threads that run take its share. `work` must not throw.
void run_side_by_side(std::size_t count, std::size_t max_threads,
                      const std::function<void(std::size_t)>& work);

}  // namespace wendlow::platform
