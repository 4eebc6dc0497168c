#pragma once
// Test helper: an engine clock whose time moves only when the test (or a fake sync cycle) moves
// it, and which tells the test when the engine has gone to sleep, so schedules run exactly.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "wendlow/desktop/engine.hpp"

namespace wendlow::desktop::testing {

class FakeEngineClock final : public EngineClock {
 public:
  // `unix_origin_ms` is the wall-clock time at fake time 0.
  explicit FakeEngineClock(std::int64_t unix_origin_ms = 1'700'000'000'000)
      : unix_origin_ms_(unix_origin_ms) {}

  std::int64_t now_ms() override { return now_.load(); }
  std::int64_t unix_time_ms() override { return unix_origin_ms_ + now_.load(); }

  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  std::int64_t deadline_ms, const std::function<bool()>& ready) override {
    // Registered before the first look at the time, so an advance never slips in between.
    {
      std::lock_guard g(mutex_);
      waiters_.push_back({lock.mutex(), &cv});
    }
    while (!ready() && now_.load() < deadline_ms) {
      {
        std::lock_guard g(mutex_);
        sleeping_deadline_ = deadline_ms;
        ++sleeps_;
      }
      slept_.notify_all();
      cv.wait(lock);
      std::lock_guard g(mutex_);
      sleeping_deadline_.reset();
    }
    std::lock_guard g(mutex_);
    std::erase(waiters_, std::pair<std::mutex*, std::condition_variable*>{lock.mutex(), &cv});
  }

  // Moves the time forward and wakes every sleeper to look again.
  void advance(std::chrono::milliseconds by) { set(now_.load() + by.count()); }
  void set(std::int64_t now_ms) {
    now_.store(now_ms);
    std::vector<std::pair<std::mutex*, std::condition_variable*>> waiters;
    {
      std::lock_guard g(mutex_);
      waiters = waiters_;
    }
    for (auto [mu, cv] : waiters) {
      std::lock_guard g(*mu);
      cv->notify_all();
    }
  }

  // How often a waiter has gone to sleep so far.
  std::uint64_t sleeps() const {
    std::lock_guard g(mutex_);
    return sleeps_;
  }
  // Waits (real time, up to `limit`) until a waiter has gone to sleep more than `after` times and
  // is asleep now; its deadline, or none when the limit passed first.
  std::optional<std::int64_t> wait_for_sleep(
      std::uint64_t after, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock g(mutex_);
    if (!slept_.wait_for(g, limit, [&] { return sleeps_ > after && sleeping_deadline_; })) {
      return std::nullopt;
    }
    return sleeping_deadline_;
  }

 private:
  const std::int64_t unix_origin_ms_;
  std::atomic<std::int64_t> now_{0};
  mutable std::mutex mutex_;
  std::condition_variable slept_;
  std::vector<std::pair<std::mutex*, std::condition_variable*>> waiters_;
  std::optional<std::int64_t> sleeping_deadline_;
  std::uint64_t sleeps_ = 0;
};

}  // namespace wendlow::desktop::testing
