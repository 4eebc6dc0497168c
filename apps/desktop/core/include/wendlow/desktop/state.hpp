#pragma once
// The application state bus: the one current `AppSnapshot` of the desktop shell behind a
// read-write lock, with change notification to watchers (a watch channel).
//
// Writers edit the snapshot in place under the write lock (`modify`); every write advances the
// change counter and then wakes every watcher, also when it stored the values already there.
// Readers copy the whole snapshot under the read lock (`snapshot`) and work on the copy. No lock
// is held across anything that waits. Copies of an `AppStateBus` share one channel; the channel
// closes when the last copy is gone.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "wendlow/platform/json_writer.hpp"

namespace wendlow::desktop {

// What the sync engine is doing. Only Error carries a text.
struct SyncStatus {
  enum class Kind { kPaused, kWatching, kSyncing, kError };
  Kind kind = Kind::kPaused;
  std::string message;  // the reason, for kError only

  static SyncStatus paused() { return {Kind::kPaused, {}}; }
  static SyncStatus watching() { return {Kind::kWatching, {}}; }
  static SyncStatus syncing() { return {Kind::kSyncing, {}}; }
  static SyncStatus error(std::string message) { return {Kind::kError, std::move(message)}; }
  bool operator==(const SyncStatus&) const = default;
};

// "paused", "watching", "syncing" or "error" (the message left out).
std::string_view sync_status_text(const SyncStatus& status);

// How far the self-update routine has got. Installing and UpToDate carry a version text.
struct UpdateStatus {
  enum class Kind { kIdle, kChecking, kInstalling, kUpToDate, kFailed };
  Kind kind = Kind::kIdle;
  std::string version;  // for kInstalling (the offered one) and kUpToDate (the running one)

  static UpdateStatus idle() { return {Kind::kIdle, {}}; }
  static UpdateStatus checking() { return {Kind::kChecking, {}}; }
  static UpdateStatus installing(std::string v) { return {Kind::kInstalling, std::move(v)}; }
  static UpdateStatus up_to_date(std::string v) { return {Kind::kUpToDate, std::move(v)}; }
  static UpdateStatus failed() { return {Kind::kFailed, {}}; }
  bool operator==(const UpdateStatus&) const = default;
};

// "idle", "checking", "installing", "upToDate" or "failed".
std::string_view update_status_text(const UpdateStatus& status);

// The compact JSON form: {"status":"…"} with "version" after it for Installing and UpToDate,
// e.g. {"status":"upToDate","version":"0.1.25"}.
template <typename Sink>
void write_update_status(Sink& sink, const UpdateStatus& status) {
  platform::JsonObjectWriter json(sink);
  json.begin_object().field("status", update_status_text(status));
  if (status.kind == UpdateStatus::Kind::kInstalling ||
      status.kind == UpdateStatus::Kind::kUpToDate) {
    json.field("version", status.version);
  }
  json.end_object();
}
std::string serialize_update_status(const UpdateStatus& status);

// The value of the bus. Plain values only, so a copy shares nothing with the channel.
struct AppSnapshot {
  std::optional<std::string> org_id;  // the stored connection's organisation; none: not connected
  SyncStatus status;                  // initially Paused
  std::uint32_t claude_files = 0;
  std::uint32_t codex_files = 0;
  UpdateStatus update;  // initially Idle
  bool autostart = false;
  bool operator==(const AppSnapshot&) const = default;
};

namespace detail {
struct Channel;
}

class ChangeSubscription;

class AppStateBus {
 public:
  // A new channel holding the initial snapshot (the same as new_app_state_bus()).
  AppStateBus();
  AppStateBus(const AppStateBus& other);
  AppStateBus& operator=(const AppStateBus& other);
  ~AppStateBus();

  // One write: `change` edits the snapshot in place under the write lock (it may read before it
  // writes); the counter advances; after the lock is released every watcher is woken.
  void modify(const std::function<void(AppSnapshot&)>& change);
  // A copy of the whole snapshot, taken under the read lock.
  AppSnapshot snapshot() const;
  // A watcher that counts the current change as seen; only a later write wakes it.
  ChangeSubscription subscribe_changes() const;

 private:
  void release();
  std::shared_ptr<detail::Channel> channel_;
};

AppStateBus new_app_state_bus();

class ChangeSubscription {
 public:
  enum class Wait { kChanged, kClosed };

  // Returns as soon as a change exists that this subscription has not seen (at once if one is
  // already there) and marks it seen; any number of writes since the last wait give one
  // completion. kClosed only when every bus handle is gone and no unseen change is left.
  Wait wait_for_change();
  // Whether a change exists that this subscription has not seen; does not wait or mark.
  bool has_changed() const;
  // Marks the newest change as seen and returns a copy of the snapshot (under the read lock).
  AppSnapshot take_newest();

 private:
  friend class AppStateBus;
  ChangeSubscription(std::shared_ptr<detail::Channel> channel, std::uint64_t seen);
  std::shared_ptr<detail::Channel> channel_;
  std::uint64_t seen_;
};

}  // namespace wendlow::desktop
