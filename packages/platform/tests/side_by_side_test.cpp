#include "wendlow/platform/side_by_side.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace wendlow::platform {
namespace {

TEST(RunSideBySide, RunsEveryPieceOnceWhateverTheThreadCount) {
  struct Case {
    std::size_t count, max_threads;
  };
  for (const Case c :
       {Case{0, 4}, Case{1, 4}, Case{3, 1}, Case{1000, 4}, Case{5, 0}, Case{7, 64}}) {
    std::vector<std::atomic<int>> runs(c.count);
    run_side_by_side(c.count, c.max_threads, [&](std::size_t i) { ++runs[i]; });
    for (std::size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(runs[i].load(), 1) << "piece " << i << " of " << c.count;
    }
  }
}

TEST(RunSideBySide, UsesNoMoreThreadsThanAskedAndIsDoneOnReturn) {
  std::mutex mu;
  std::set<std::thread::id> threads;
  std::atomic<int> done{0};
  run_side_by_side(200, 3, [&](std::size_t) {
    {
      std::lock_guard lock(mu);
      threads.insert(std::this_thread::get_id());
    }
    std::this_thread::yield();
    ++done;
  });
  EXPECT_EQ(done.load(), 200);
  EXPECT_GE(threads.size(), 1u);
  EXPECT_LE(threads.size(), 3u);
}

TEST(RoundCrew, RunsEveryPieceOnceInEachRound) {
  for (const std::size_t size : {0u, 1u, 4u}) {
    std::vector<std::atomic<int>> runs(std::max<std::size_t>(size, 1));
    RoundCrew crew(size, [&](std::size_t i) { ++runs[i]; });
    for (int round = 1; round <= 3; ++round) {
      crew.run();  // done on return: every count is the round's number
      for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].load(), round) << "piece " << i << " of " << size;
      }
    }
  }
}

// A crew ends whether it ran rounds or none, every time: one whose end missed a wake-up would
// hang this test, and did so only now and then.
TEST(RoundCrew, EndsEveryTime) {
  std::atomic<int> pieces{0};
  for (int i = 0; i < 300; ++i) {
    RoundCrew crew(4, [&](std::size_t) { ++pieces; });
    for (int round = 0; round < i % 3; ++round) crew.run();
  }
  EXPECT_EQ(pieces.load(), 4 * (100 * 0 + 100 * 1 + 100 * 2));
}

}  // namespace
}  // namespace wendlow::platform
