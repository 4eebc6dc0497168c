#pragma once
// The update routine's view of the running program, over the shell's application: status
// events go to the page through the application's event channel, the running application is
// this process (its version, its executable, its arguments and the shell's exit clean-up), and a
// restart starts the program again and ends this process.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wendlow/desktop/update.hpp"

namespace wendlow::shell {
class App;
}

namespace wendlow::desktop {

// What the host uses of the machine; empty members mean the real ones. Tests replace the
// updater and the process exit, never the build's settings through the environment.
struct UpdateHostOptions {
  std::function<Result<std::unique_ptr<updater::Updater>>(updater::Settings, updater::RunningApp)>
      make_updater;                       // updater::make_updater
  std::function<void(int)> exit_process;  // flushes the standard streams and exits at once
  std::function<Status(const std::filesystem::path&, const std::vector<std::string>&)>
      start_program;  // the restart's start: platform::start_program
};

class AppUpdateHost final : public UpdateHost {
 public:
  // `app` outlives the host (the host is its managed state).
  explicit AppUpdateHost(shell::App& app, UpdateHostOptions options = {});

  // Emits on the application's event channel; the shell reports no failure of its own.
  Status emit(std::string_view event, std::string_view payload_json) override;
  // The package version (wendlow::kAppVersion), the executable, the arguments after the program
  // name, the shell's exit clean-up and the process exit.
  updater::RunningApp running_app() override;
  // Runs the exit clean-up, starts the executable again with the same arguments and ends this
  // process with 0; when the new process cannot be started this one ends all the same (the
  // update has been installed, the user starts the program again).
  void restart() override;
  Result<std::unique_ptr<updater::Updater>> make_updater() override;

 private:
  shell::App& app_;
  UpdateHostOptions options_;
};

}  // namespace wendlow::desktop
