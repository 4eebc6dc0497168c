#include "wendlow/platform/side_by_side.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "wendlow/platform/thread.hpp"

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

// Whether each thread that ran a piece was at lowered priority, by thread.
class PriorityRecord {
 public:
  void piece() {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // so that the helpers take some
    std::lock_guard lock(mu_);
    lowered_[std::this_thread::get_id()] = this_thread_priority_lowered();
  }
  std::map<std::thread::id, bool> lowered() {
    std::lock_guard lock(mu_);
    return lowered_;
  }

 private:
  std::mutex mu_;
  std::map<std::thread::id, bool> lowered_;
};

// A worker that lowers its priority keeps the threads it starts for its pieces below normal as
// well, on Windows too, where a new thread starts at normal priority; a thread of normal priority
// starts them at normal priority.
TEST(ThreadPriority, HelpersRunAtTheirCreatorsPriority) {
  if (this_thread_priority_lowered()) GTEST_SKIP() << "the tests run at lowered priority";
  struct Outcome {
    bool lowered_itself = false;
    std::map<std::thread::id, bool> side_by_side, crew;
  };
  auto run_pieces = [](Outcome& out) {
    PriorityRecord side_by_side, crew;
    run_side_by_side(16, 4, [&](std::size_t) { side_by_side.piece(); });
    {
      RoundCrew helpers(4, [&](std::size_t) { crew.piece(); });
      helpers.run();
    }
    out.side_by_side = side_by_side.lowered();
    out.crew = crew.lowered();
  };

  Outcome normal, lowered;
  std::thread([&] { run_pieces(normal); }).join();
  std::thread([&] {
    lowered.lowered_itself = lower_this_thread_priority() && this_thread_priority_lowered();
    run_pieces(lowered);
  }).join();

  ASSERT_TRUE(lowered.lowered_itself);
  // Helpers did run: the checks below are not about the calling threads alone.
  EXPECT_EQ(lowered.crew.size(), 4u);
  if (std::thread::hardware_concurrency() > 1) {
    EXPECT_GT(lowered.side_by_side.size(), 1u);
  }
  for (const auto& [what, threads, want] :
       {std::tuple{"normal side by side", normal.side_by_side, false},
        std::tuple{"normal crew", normal.crew, false},
        std::tuple{"lowered side by side", lowered.side_by_side, true},
        std::tuple{"lowered crew", lowered.crew, true}}) {
    for (const auto& [id, is_lowered] : threads) EXPECT_EQ(is_lowered, want) << what;
  }
}

}  // namespace
}  // namespace wendlow::platform
