#pragma once
// Independent pieces of one piece of work, on a few threads at once.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace wendlow::platform {

// Runs `work(i)` once for every i below `count`, on the calling thread and on up to
// `max_threads - 1` threads more (never more than there are pieces or hardware threads), and
// returns when every piece is done. The pieces run in no fixed order. Where a thread cannot be
// started, the threads that run take its share. `work` must not throw.
void run_side_by_side(std::size_t count, std::size_t max_threads,
                      const std::function<void(std::size_t)>& work);

// Threads that run the same `size` pieces of work round after round: made once for many rounds,
// so each thread's heap serves every round instead of a new thread's for each. `work(i)` runs for
// every i below `size` (a size of 0 counts as 1) in each round, piece 0 on the caller's thread;
// where a thread cannot be started, the caller runs its piece too. `work` must not throw.
class RoundCrew {
 public:
  RoundCrew(std::size_t size, std::function<void(std::size_t)> work);
  ~RoundCrew();  // ends and joins the threads
  RoundCrew(const RoundCrew&) = delete;
  RoundCrew& operator=(const RoundCrew&) = delete;

  // One round; returns when every piece of it is done.
  void run();

 private:
  void serve(std::size_t i);

  // Only a mutex and a plain condition variable: a wait on a stop token ends in a stop callback
  // whose removal waits on a libstdc++ semaphore, and mingw-w64's build of it can lose the
  // wake-up, which left a thread waiting for good.
  std::size_t size_;
  std::function<void(std::size_t)> work_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t round_ = 0;
  std::size_t busy_ = 0;
  bool ending_ = false;
  std::vector<std::thread> helpers_;
};

}  // namespace wendlow::platform
