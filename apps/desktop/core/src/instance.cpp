#include "wendlow/desktop/instance.hpp"

#include <cstdio>
#include <filesystem>
#include <string>

#include "wendlow/desktop/tray_actions.hpp"
#include "wendlow/platform/this_process.hpp"
#include "wendlow/shell/app.hpp"

namespace wendlow::desktop {

std::unique_ptr<platform::Autostart> app_autostart() {
  auto program = platform::current_executable();
  return platform::system_autostart({std::string(kIdentifier), std::string(kProductName),
                                     program ? *program : std::filesystem::path()});
}

void on_second_instance(shell::App& app) { show_main_window(app); }

void SecondLaunchRelay::second_launch() {
  std::lock_guard lock(mutex_);
  if (app_ == nullptr) {
    pending_ = true;
    return;
  }
  shell::App* app = app_;
  (void)app->post_to_main_thread([app] { on_second_instance(*app); });
}

void SecondLaunchRelay::attach(shell::App& app) {
  std::lock_guard lock(mutex_);
  app_ = &app;
  if (pending_) {
    pending_ = false;
    (void)app.post_to_main_thread([&app] { on_second_instance(app); });
  }
}

void SecondLaunchRelay::detach() {
  std::lock_guard lock(mutex_);
  app_ = nullptr;
}

std::optional<InstanceClaim> claim_app_instance(std::string_view identifier) {
  auto relay = std::make_shared<SecondLaunchRelay>();
  auto claim = platform::claim_single_instance(identifier, [relay] { relay->second_launch(); });
  if (!claim) {
    const std::string line =
        "running without the single-instance lock: " + claim.error().what() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return InstanceClaim{nullptr, std::move(relay)};
  }
  if (std::holds_alternative<platform::AlreadyRunning>(*claim)) return std::nullopt;
  return InstanceClaim{std::get<std::unique_ptr<platform::InstanceLock>>(std::move(*claim)),
                       std::move(relay)};
}

}  // namespace wendlow::desktop
