#pragma once
// The sync engine: one long-lived task that owns the user's choice to sync (Settings), takes
// commands from the window and the tray through an unbounded queue, and runs one sync attempt at
// a time: for Start and SyncNow at once, and on a timer whose tick k is due at the task's start
// plus k times the tick period (300 s). Ticks missed during a long attempt are delivered one per
// pass right after it; with syncing off each tick is taken and ignored, so no backlog builds up.
// When a command and a tick are both ready it takes one of them at random. The task ends when
// every EngineHandle is gone. The engine, its attempts and the connection state it publishes log
// under kEngineTarget.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "wendlow/desktop/attempt.hpp"
#include "wendlow/desktop/settings.hpp"
#include "wendlow/desktop/state.hpp"
#include "wendlow/platform/error.hpp"

namespace wendlow::desktop {

inline constexpr std::string_view kEngineTarget = "wendlow::desktop::engine";

// One byte on the queue.
enum class EngineCommand : std::uint8_t { kStart = 0, kSyncNow = 1, kResume = 2, kPause = 3 };

// "Start", "SyncNow", "Resume", "Pause".
std::string_view engine_command_name(EngineCommand command);

inline constexpr std::chrono::milliseconds kEngineTickPeriod{300'000};

// The answer of a send after the engine has ended: the command is given back.
struct EngineGone {
  EngineCommand command;
};

namespace detail {
struct EngineQueue;
}

// A sending end of the engine's queue. Copies are further senders; the queue closes for the
// engine when the last sender is gone and every command sent before has been taken.
class EngineHandle {
 public:
  EngineHandle() = default;  // sends nothing: every send answers EngineGone
  EngineHandle(const EngineHandle& other);
  EngineHandle(EngineHandle&& other) noexcept;
  EngineHandle& operator=(EngineHandle other) noexcept;
  ~EngineHandle();

  // Queues one command without waiting; fails only when the engine has ended.
  Result<void, EngineGone> send(EngineCommand command) const;

 private:
  friend std::pair<EngineHandle, class EngineReceiver> engine_queue();
  explicit EngineHandle(std::shared_ptr<detail::EngineQueue> queue);
  std::shared_ptr<detail::EngineQueue> queue_;
};

// The receiving end; the engine task holds the only one. Dropping it makes every send fail.
class EngineReceiver {
 public:
  EngineReceiver(EngineReceiver&&) noexcept = default;
  EngineReceiver& operator=(EngineReceiver&&) noexcept = default;
  ~EngineReceiver();

  // The shared queue, for the engine task.
  detail::EngineQueue& queue() const { return *queue_; }

 private:
  friend std::pair<EngineHandle, EngineReceiver> engine_queue();
  explicit EngineReceiver(std::shared_ptr<detail::EngineQueue> queue);
  std::shared_ptr<detail::EngineQueue> queue_;
};

// A new queue: its first sender and its receiver.
std::pair<EngineHandle, EngineReceiver> engine_queue();

// The engine's sense of time: a monotonic clock for the schedule, the wall clock for the
// attempts' now_ms, and a wait that returns when `ready` holds or the deadline has come.
class EngineClock {
 public:
  virtual ~EngineClock() = default;
  // Milliseconds since an arbitrary fixed origin; never goes back.
  virtual std::int64_t now_ms() = 0;
  // Unix epoch milliseconds.
  virtual std::int64_t unix_time_ms() = 0;
  // With `lock` (on the mutex that guards what `ready` reads, and that every notifier of `cv`
  // takes) held: waits on `cv` until `ready()` is true or now_ms() >= deadline_ms.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          std::int64_t deadline_ms, const std::function<bool()>& ready) = 0;
};

// steady_clock, system_clock and condition_variable::wait_until.
EngineClock& system_engine_clock();

// What the engine uses of the machine; empty members mean the real ones.
struct EngineEnv {
  EngineClock* clock = nullptr;  // system_engine_clock()
  std::chrono::milliseconds tick_period = kEngineTickPeriod;
  std::function<bool()> command_first;  // a fair coin: look at the queue first?
  SyncEnv sync;                         // the attempts' cycle, home, store; `now`
                                        // defaults to the clock's unix_time_ms
};

// Reads the settings file; any failure is logged as an error and gives the default record.
Settings load_settings(const std::filesystem::path& path);
// Writes the settings file; a failure is logged as an error.
void save_settings(const std::filesystem::path& path, const Settings& settings);
// In one bus write: Paused becomes Watching, any other status stays.
void resume_status(AppStateBus& bus);

// The engine task on the calling thread; returns when the queue has closed.
void engine_loop(std::filesystem::path settings_path, EngineReceiver receiver, AppStateBus bus,
                 EngineEnv env = {});

// The engine on a thread of its own. `task` joins when destroyed, which waits until every sender
// is gone: call task.detach() to let it run for the life of the process.
struct StartedEngine {
  std::jthread task;
  EngineHandle handle;  // declared after `task`, so it is dropped before the join
};
StartedEngine start_engine(std::filesystem::path settings_path, AppStateBus bus,
                           EngineEnv env = {});

}  // namespace wendlow::desktop
