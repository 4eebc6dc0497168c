#include "wendlow/desktop/engine.hpp"

namespace wendlow::desktop {

namespace detail {
struct EngineQueue {};
}  // namespace detail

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

EngineHandle::EngineHandle(std::shared_ptr<detail::EngineQueue> queue) : queue_(std::move(queue)) {}
EngineHandle::EngineHandle(const EngineHandle& other) : queue_(other.queue_) {}
EngineHandle::EngineHandle(EngineHandle&& other) noexcept : queue_(std::move(other.queue_)) {}
EngineHandle& EngineHandle::operator=(EngineHandle other) noexcept {
  std::swap(queue_, other.queue_);
  return *this;
}
EngineHandle::~EngineHandle() = default;
Result<void, EngineGone> EngineHandle::send(EngineCommand command) const {
  return EngineGone{command};
}

EngineReceiver::EngineReceiver(std::shared_ptr<detail::EngineQueue> queue)
    : queue_(std::move(queue)) {}
EngineReceiver::~EngineReceiver() = default;

std::pair<EngineHandle, EngineReceiver> engine_queue() {
  auto queue = std::make_shared<detail::EngineQueue>();
  return {EngineHandle(queue), EngineReceiver(queue)};
}

EngineClock& system_engine_clock() {
  struct Stub : EngineClock {
    std::int64_t now_ms() override { return 0; }
    std::int64_t unix_time_ms() override { return 0; }
    void wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, std::int64_t,
                    const std::function<bool()>&) override {}
  };
  static Stub clock;
  return clock;
}

Settings load_settings(const std::filesystem::path&) { return {}; }
void save_settings(const std::filesystem::path&, const Settings&) {}
void resume_status(AppStateBus&) {}
void engine_loop(std::filesystem::path, EngineReceiver, AppStateBus, EngineEnv) {}

StartedEngine start_engine(std::filesystem::path settings_path, AppStateBus bus, EngineEnv env) {
  auto [handle, receiver] = engine_queue();
  StartedEngine started;
  started.handle = std::move(handle);
  started.task = std::jthread([path = std::move(settings_path), rx = std::move(receiver),
                               bus = std::move(bus), env = std::move(env)]() mutable {
    engine_loop(std::move(path), std::move(rx), std::move(bus), std::move(env));
  });
  return started;
}

}  // namespace wendlow::desktop
