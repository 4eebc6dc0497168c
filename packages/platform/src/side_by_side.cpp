#include "wendlow/platform/side_by_side.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

#include "wendlow/platform/thread.hpp"

namespace wendlow::platform {

void run_side_by_side(std::size_t count, std::size_t max_threads,
                      const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  auto drain = [&] {
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  const CreatorPriority priority;
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min({count, std::max<std::size_t>(max_threads, 1), hardware});
  std::vector<std::jthread> helpers;
  if (threads > 1) helpers.reserve(threads - 1);
  for (std::size_t i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back([&] {
        priority.adopt();
        drain();
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  drain();
}  // the helpers are joined here, each after its last piece

RoundCrew::RoundCrew(std::size_t size, std::function<void(std::size_t)> work)
    : size_(std::max<std::size_t>(size, 1)), work_(std::move(work)) {
  helpers_.reserve(size_ - 1);
  const CreatorPriority priority;
  for (std::size_t i = 1; i < size_; ++i) {
    try {
      helpers_.emplace_back([this, i, priority] {
        priority.adopt();
        serve(i);
      });
    } catch (...) {
      // No thread, or no memory for its state. The threads already running are joined by the
      // destructor as always; the caller runs the pieces of those that did not start.
      break;
    }
  }
}

RoundCrew::~RoundCrew() {
  {
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  cv_.notify_all();
  for (auto& helper : helpers_) helper.join();
}

void RoundCrew::run() {
  {
    std::lock_guard lock(mu_);
    ++round_;
    busy_ = helpers_.size();
  }
  cv_.notify_all();
  work_(0);
  for (std::size_t i = helpers_.size() + 1; i < size_; ++i) work_(i);
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return busy_ == 0; });
}

void RoundCrew::serve(std::size_t i) {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return ending_ || round_ != seen; });
      if (ending_) return;
      seen = round_;
    }
    work_(i);
    bool last = false;
    {
      std::lock_guard lock(mu_);
      last = --busy_ == 0;
    }
    if (last) cv_.notify_all();
  }
}

}  // namespace wendlow::platform
