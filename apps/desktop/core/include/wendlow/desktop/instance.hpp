#pragma once
// One instance per user, and start at login, for this program.
//
// The program claims the instance before anything else exists (no window, tray icon, log line or
// state): a later launch tells the running instance and ends with exit code 0; the running one
// then shows and focuses its window `main`, whatever the later launch was given.

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "wendlow/desktop/app_config.hpp"
#include "wendlow/platform/autostart.hpp"
#include "wendlow/platform/single_instance.hpp"

namespace wendlow::shell {
class App;
}

namespace wendlow::desktop {

// The start-at-login facility for this program: the entry named after the identifier, starting
// this executable with no further arguments.
std::unique_ptr<platform::Autostart> app_autostart();

// What a second launch does in the running instance: show and focus the window `main` (failures
// ignored, nothing logged). Main thread.
void on_second_instance(shell::App& app);

// Hands second launches to the application once it exists; launches that come before are kept
// and handed over when the application is attached.
class SecondLaunchRelay {
 public:
  // Called on the lock's thread for every later launch.
  void second_launch();
  // From now on every launch posts on_second_instance to `app`'s main thread. Call on the main
  // thread once the application is built, and detach() before it goes away.
  void attach(shell::App& app);
  void detach();

 private:
  std::mutex mutex_;
  shell::App* app_ = nullptr;
  bool pending_ = false;
};

struct InstanceClaim {
  std::unique_ptr<platform::InstanceLock> lock;  // none when no lock could be made
  std::shared_ptr<SecondLaunchRelay> relay;
};

// Claims this user's instance. None: another instance runs and was told of this launch; the
// caller ends with exit code 0 at once. When the lock cannot be made at all (no runtime folder)
// the program runs without it: one line on standard error, and `lock` is empty.
std::optional<InstanceClaim> claim_app_instance(std::string_view identifier = kIdentifier);

}  // namespace wendlow::desktop
