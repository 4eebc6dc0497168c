#pragma once
// The self-update routine: asks the release manifest for a newer release and, when there is one,
// has the updater download, verify and start its installer, after which the process ends. Runs
// only on request (the page's `update_to_latest`, the tray's "Update to latest"), one run at a
// time: the `UpdateState` permit is only tried, and a second request fails at once.
//
// Every status change is stored on the bus first and then sent to the page as the event
// "desktop-update-status"; `set_update_status` is the only writer of the `update` field.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "wendlow/desktop/state.hpp"
#include "wendlow/platform/error.hpp"
#include "wendlow/updater/updater.hpp"

namespace wendlow::desktop {

inline constexpr std::string_view kUpdateStatusEvent = "desktop-update-status";
inline constexpr std::string_view kUpdateAlreadyRunning = "An update is already running.";
inline constexpr std::string_view kUpdaterLogTarget = "wendlow::desktop::updater";

// The one-permit lock that keeps update runs apart; created with its permit free. It guards
// nothing but the run itself and is never waited on.
class UpdateState {
 public:
  // Takes the permit when it is free; false when a run holds it.
  bool try_acquire() { return !held_.exchange(true, std::memory_order_acquire); }
  void release() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

// What the routine needs of the application (the shell's application handle).
class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  // Sends the event with its JSON payload to every page of the application; a failure is a text.
  virtual Status emit(std::string_view event, std::string_view payload_json) = 0;
  // The running application as the updater needs it: the package version (wendlow::kAppVersion),
  // the executable, the process's arguments, the shell's exit clean-up and the process exit
  // (AppUpdateHost, registered by setup, is the program's).
  virtual updater::RunningApp running_app() = 0;
  // Starts the application again and ends this process.
  virtual void restart() = 0;
  // The updater settings; the build's own by default.
  virtual updater::Settings updater_settings() { return updater::build_settings(); }
  // Makes the updater from the settings and the running application.
  virtual Result<std::unique_ptr<updater::Updater>> make_updater() {
    return updater::make_updater(updater_settings(), running_app());
  }
};

// Stores `status` on the bus (one write, waking every watcher), then emits it as
// "desktop-update-status" with its JSON form. A failed emit is logged (WARN) and changes nothing
// else. Never fails.
void set_update_status(UpdateHost& app, AppStateBus& bus, const UpdateStatus& status);

// One update run, blocking the calling thread (callers run it off the main thread). Success: no
// newer release exists, and the text is the running version ("0.1.25"). Failure: the text that
// the page shows ("An update is already running." when another run holds the permit). When the
// installer has been started the process ends and nothing returns.
Result<std::string> perform_update(UpdateHost& app, AppStateBus& bus, UpdateState& state);

}  // namespace wendlow::desktop
