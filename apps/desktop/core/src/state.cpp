#include "wendlow/desktop/state.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

namespace wendlow::desktop {

namespace detail {

struct Channel {
  std::shared_mutex lock;  // guards `value`; `version` advances only under the write lock
  AppSnapshot value;
  std::atomic<std::uint64_t> version{0};

  std::mutex notify_mu;  // guards `handles` and `closed`; watchers sleep on `changed`
  std::condition_variable changed;
  std::size_t handles = 1;
  bool closed = false;
};

}  // namespace detail

std::string_view sync_status_text(const SyncStatus& status) {
  switch (status.kind) {
    case SyncStatus::Kind::kPaused:
      return "paused";
    case SyncStatus::Kind::kWatching:
      return "watching";
    case SyncStatus::Kind::kSyncing:
      return "syncing";
    case SyncStatus::Kind::kError:
      return "error";
  }
  return "error";
}

std::string_view update_status_text(const UpdateStatus& status) {
  switch (status.kind) {
    case UpdateStatus::Kind::kIdle:
      return "idle";
    case UpdateStatus::Kind::kChecking:
      return "checking";
    case UpdateStatus::Kind::kInstalling:
      return "installing";
    case UpdateStatus::Kind::kUpToDate:
      return "upToDate";
    case UpdateStatus::Kind::kFailed:
      return "failed";
  }
  return "failed";
}

std::string serialize_update_status(const UpdateStatus& status) {
  platform::StringSink sink;
  write_update_status(sink, status);
  return std::move(sink.out);
}

AppStateBus::AppStateBus() : channel_(std::make_shared<detail::Channel>()) {}

AppStateBus::AppStateBus(const AppStateBus& other) : channel_(other.channel_) {
  std::lock_guard lock(channel_->notify_mu);
  ++channel_->handles;
}

AppStateBus& AppStateBus::operator=(const AppStateBus& other) {
  if (channel_ == other.channel_) return *this;
  {
    std::lock_guard lock(other.channel_->notify_mu);
    ++other.channel_->handles;
  }
  release();
  channel_ = other.channel_;
  return *this;
}

AppStateBus::~AppStateBus() { release(); }

void AppStateBus::release() {
  std::lock_guard lock(channel_->notify_mu);
  if (--channel_->handles == 0) {
    channel_->closed = true;
    channel_->changed.notify_all();
  }
}

void AppStateBus::modify(const std::function<void(AppSnapshot&)>& change) {
  {
    std::unique_lock write(channel_->lock);
    change(channel_->value);
    channel_->version.fetch_add(1);
  }
  // Taking the mutex orders the wake-up after any watcher's check of the counter, so none
  // sleeps through this change.
  std::lock_guard lock(channel_->notify_mu);
  channel_->changed.notify_all();
}

AppSnapshot AppStateBus::snapshot() const {
  std::shared_lock read(channel_->lock);
  return channel_->value;
}

ChangeSubscription AppStateBus::subscribe_changes() const {
  std::shared_lock read(channel_->lock);
  return ChangeSubscription(channel_, channel_->version.load());
}

AppStateBus new_app_state_bus() { return AppStateBus(); }

ChangeSubscription::ChangeSubscription(std::shared_ptr<detail::Channel> channel, std::uint64_t seen)
    : channel_(std::move(channel)), seen_(seen) {}

ChangeSubscription::Wait ChangeSubscription::wait_for_change() {
  std::unique_lock lock(channel_->notify_mu);
  channel_->changed.wait(lock,
                         [&] { return channel_->version.load() != seen_ || channel_->closed; });
  const std::uint64_t now = channel_->version.load();
  if (now != seen_) {
    seen_ = now;
    return Wait::kChanged;
  }
  return Wait::kClosed;
}

bool ChangeSubscription::has_changed() const { return channel_->version.load() != seen_; }

AppSnapshot ChangeSubscription::take_newest() {
  std::shared_lock read(channel_->lock);
  seen_ = channel_->version.load();
  return channel_->value;
}

}  // namespace wendlow::desktop
