#include "wendlow/desktop/error_ring.hpp"

namespace wendlow::desktop {

void ErrorRing::push(ErrorEntry entry) {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kCapacity) entries_.pop_front();
  entries_.push_back(std::move(entry));
}

std::vector<ErrorEntry> ErrorRing::entries() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

std::vector<ErrorEntry> ErrorRing::newest(std::size_t limit) const {
  std::lock_guard lock(mutex_);
  std::vector<ErrorEntry> out;
  out.reserve(std::min(limit, entries_.size()));
  for (auto it = entries_.rbegin(); it != entries_.rend() && out.size() < limit; ++it) {
    out.push_back(*it);
  }
  return out;
}

void ErrorRing::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::size_t ErrorRing::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace wendlow::desktop
