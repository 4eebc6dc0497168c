#include "wendlow/desktop/engine.hpp"

#include <deque>
#include <random>

#include "wendlow/desktop/connector.hpp"
#include "wendlow/desktop/log_event.hpp"

namespace wendlow::desktop {

namespace detail {
struct EngineQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<EngineCommand> commands;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

namespace {

class SystemEngineClock final : public EngineClock {
 public:
  std::int64_t now_ms() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::int64_t unix_time_ms() override { return platform::unix_time_ms(); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  std::int64_t deadline_ms, const std::function<bool()>& ready) override {
    const std::chrono::steady_clock::time_point deadline{std::chrono::milliseconds(deadline_ms)};
    cv.wait_until(lock, deadline, ready);
  }
};

// A fair coin from a generator seeded once per engine.
std::function<bool()> fair_coin() {
  auto gen = std::make_shared<std::mt19937>(std::random_device{}());
  return [gen] { return ((*gen)() & 1u) != 0; };
}

}  // namespace

std::string_view engine_command_name(EngineCommand command) {
  switch (command) {
    case EngineCommand::kStart:
      return "Start";
    case EngineCommand::kSyncNow:
      return "SyncNow";
    case EngineCommand::kResume:
      return "Resume";
    case EngineCommand::kPause:
      return "Pause";
  }
  return "Start";
}

// ---- queue ----

EngineHandle::EngineHandle(std::shared_ptr<detail::EngineQueue> queue) : queue_(std::move(queue)) {
  if (queue_) {
    std::lock_guard lock(queue_->mutex);
    ++queue_->senders;
  }
}

EngineHandle::EngineHandle(const EngineHandle& other) : EngineHandle(other.queue_) {}

EngineHandle::EngineHandle(EngineHandle&& other) noexcept : queue_(std::move(other.queue_)) {}

EngineHandle& EngineHandle::operator=(EngineHandle other) noexcept {
  std::swap(queue_, other.queue_);
  return *this;
}

EngineHandle::~EngineHandle() {
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  if (--queue_->senders == 0) queue_->changed.notify_all();
}

Result<void, EngineGone> EngineHandle::send(EngineCommand command) const {
  if (!queue_) return EngineGone{command};
  std::lock_guard lock(queue_->mutex);
  if (!queue_->receiver_alive) return EngineGone{command};
  queue_->commands.push_back(command);
  queue_->changed.notify_all();
  return {};
}

EngineReceiver::EngineReceiver(std::shared_ptr<detail::EngineQueue> queue)
    : queue_(std::move(queue)) {}

EngineReceiver::~EngineReceiver() {
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  queue_->receiver_alive = false;
  queue_->commands.clear();
}

std::pair<EngineHandle, EngineReceiver> engine_queue() {
  auto queue = std::make_shared<detail::EngineQueue>();
  EngineHandle handle(queue);
  return {std::move(handle), EngineReceiver(std::move(queue))};
}

EngineClock& system_engine_clock() {
  static SystemEngineClock clock;
  return clock;
}

// ---- small operations ----

Settings load_settings(const std::filesystem::path& path) {
  auto settings = read_settings_file(path);
  if (!settings) {
    log_event(LogLevel::kError, kEngineTarget,
              "settings unreadable; starting paused, start syncing again",
              {{"error", settings.error().text()}});
    return Settings{};
  }
  return *settings;
}

void save_settings(const std::filesystem::path& path, const Settings& settings) {
  if (auto st = write_settings_file(path, settings); !st) {
    log_event(LogLevel::kError, kEngineTarget, "failed to save settings",
              {{"error", st.error().text()}});
  }
}

void resume_status(AppStateBus& bus) {
  bus.modify([](AppSnapshot& s) {
    if (s.status.kind == SyncStatus::Kind::kPaused) s.status = SyncStatus::watching();
  });
}

// ---- the task ----

void engine_loop(std::filesystem::path settings_path, EngineReceiver receiver, AppStateBus bus,
                 EngineEnv env) {
  EngineClock& clock = env.clock ? *env.clock : system_engine_clock();
  if (!env.sync.now) env.sync.now = [&clock] { return clock.unix_time_ms(); };
  const std::function<bool()> command_first = env.command_first ? env.command_first : fair_coin();
  const std::int64_t period = std::max<std::int64_t>(1, env.tick_period.count());
  detail::EngineQueue& queue = receiver.queue();

  // Start-up. The timer's first tick is due at once and taken here; tick k is due at
  // start + k * period, whatever happens in between.
  Settings settings = load_settings(settings_path);
  std::int64_t next_tick = clock.now_ms() + period;
  const bool resumed = settings.syncing;
  bus.modify([&](AppSnapshot& s) {
    if (resumed) s.status = SyncStatus::watching();
  });
  refresh_connection_state(bus);
  refresh_source_counts(bus, env.sync.home_dir);
  if (settings.syncing) {
    log_event(LogLevel::kInfo, kEngineTarget, "sync authorized before relaunch; resuming");
    run_sync_attempt(bus, settings, env.sync);
    save_settings(settings_path, settings);
  }

  while (true) {
    std::unique_lock lock(queue.mutex);
    const auto queue_ready = [&] { return !queue.commands.empty() || queue.senders == 0; };
    clock.wait_until(lock, queue.changed, next_tick, queue_ready);
    const bool has_command = !queue.commands.empty();
    const bool closed = !has_command && queue.senders == 0;
    const bool tick_due = clock.now_ms() >= next_tick;
    if (closed) break;
    // Both ready: a fair choice; the other input stays ready for a later pass.
    const bool take_command = has_command && (!tick_due || command_first());
    if (take_command) {
      const EngineCommand command = queue.commands.front();
      queue.commands.pop_front();
      lock.unlock();
      switch (command) {
        case EngineCommand::kStart:
        case EngineCommand::kSyncNow:
          settings.syncing = true;
          save_settings(settings_path, settings);
          run_sync_attempt(bus, settings, env.sync);
          save_settings(settings_path, settings);
          break;
        case EngineCommand::kResume:
          settings.syncing = true;
          resume_status(bus);
          save_settings(settings_path, settings);
          break;
        case EngineCommand::kPause:
          settings.syncing = false;
          bus.modify([](AppSnapshot& s) { s.status = SyncStatus::paused(); });
          save_settings(settings_path, settings);
          break;
      }
      continue;
    }
    if (!tick_due) continue;  // woken without anything to do
    next_tick += period;
    lock.unlock();
    if (!settings.syncing) continue;
    const Settings before = settings;
    run_sync_attempt(bus, settings, env.sync);
    if (settings != before) save_settings(settings_path, settings);
  }
}

StartedEngine start_engine(std::filesystem::path settings_path, AppStateBus bus, EngineEnv env) {
  auto [handle, receiver] = engine_queue();
  StartedEngine started;
  started.task = std::jthread([path = std::move(settings_path), rx = std::move(receiver),
                               bus = std::move(bus), env = std::move(env)]() mutable {
    engine_loop(std::move(path), std::move(rx), std::move(bus), std::move(env));
  });
  started.handle = std::move(handle);
  return started;
}

}  // namespace wendlow::desktop
