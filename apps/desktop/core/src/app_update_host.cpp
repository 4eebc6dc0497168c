#include "wendlow/desktop/app_update_host.hpp"

#include <cstdio>
#include <cstdlib>

#include "wendlow/app_version.hpp"
#include "wendlow/desktop/log_event.hpp"
#include "wendlow/platform/this_process.hpp"
#include "wendlow/shell/app.hpp"

namespace wendlow::desktop {
namespace {

// Other threads still run: no static destructor may run under them.
void exit_at_once(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

AppUpdateHost::AppUpdateHost(shell::App& app, UpdateHostOptions options)
    : app_(app), options_(std::move(options)) {}

Status AppUpdateHost::emit(std::string_view event, std::string_view payload_json) {
  app_.emit(event, std::string(payload_json));
  return {};
}

updater::RunningApp AppUpdateHost::running_app() {
  updater::RunningApp running;
  running.version = kAppVersion;
  if (auto exe = platform::current_executable()) running.executable = std::move(*exe);
  running.args = platform::process_arguments();
  running.exit_cleanup = [&app = app_] { app.run_exit_cleanup(); };
  running.exit_process =
      options_.exit_process ? options_.exit_process : std::function<void(int)>(exit_at_once);
  return running;
}

void AppUpdateHost::restart() {
  const updater::RunningApp running = running_app();
  running.exit_cleanup();
  if (running.executable.empty()) {
    log_event(LogLevel::kError, kUpdaterLogTarget, "failed to restart the application",
              {{"error", "the program's own path is unknown"}});
  } else if (Status started = options_.start_program
                                  ? options_.start_program(running.executable, running.args)
                                  : platform::start_program(running.executable, running.args);
             !started) {
    log_event(LogLevel::kError, kUpdaterLogTarget, "failed to restart the application",
              {{"error", started.error().what()}});
  }
  running.exit_process(0);
}

Result<std::unique_ptr<updater::Updater>> AppUpdateHost::make_updater() {
  if (options_.make_updater) return options_.make_updater(updater_settings(), running_app());
  return updater::make_updater(updater_settings(), running_app());
}

}  // namespace wendlow::desktop
