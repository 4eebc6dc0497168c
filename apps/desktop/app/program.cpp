// The desktop program: everything of its own lives in the core; this hands `run` the system's
// backend of the shell (backend.hpp: GTK/WebKitGTK or Win32/WebView2, with its tray, and the
// toolkit's log messages routed into the program's logging under their own domains), the setup
// hook and the single-instance hand-over.
#include "program.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "backend.hpp"
#include "wendlow/desktop/instance.hpp"
#include "wendlow/desktop/log_event.hpp"
#include "wendlow/desktop/run.hpp"
#include "wendlow/desktop/setup.hpp"
#include "wendlow/platform/memory.hpp"

namespace {

namespace desktop = wendlow::desktop;
namespace shell = wendlow::shell;

desktop::LogLevel log_level(shell::ShellLogLevel level) {
  switch (level) {
    case shell::ShellLogLevel::kError:
      return desktop::LogLevel::kError;
    case shell::ShellLogLevel::kWarn:
      return desktop::LogLevel::kWarn;
    case shell::ShellLogLevel::kInfo:
      return desktop::LogLevel::kInfo;
    case shell::ShellLogLevel::kDebug:
      break;
  }
  return desktop::LogLevel::kDebug;
}

wendlow::Result<std::unique_ptr<shell::App>> build_app(shell::AppBuilder builder) {
  builder.config().log_handler = [](shell::ShellLogLevel level, std::string_view domain,
                                    std::string_view message) {
    desktop::log_library_message(log_level(level), domain, message);
  };
  return build_system_app(std::move(builder));
}

}  // namespace

void run_desktop_program(desktop::SetupOptions setup_options) {
  // The program sits in the tray between sync cycles: what a cycle used goes back to the system.
  wendlow::platform::return_free_memory_promptly();
  std::optional<desktop::InstanceClaim> instance;
  desktop::RunOptions options;
  options.build_app = &build_app;
  options.setup = [setup_options = std::move(setup_options)](shell::App& app) {
    return desktop::setup_app(app, setup_options);
  };
  options.claim_instance = [&instance] {
    instance = desktop::claim_app_instance();
    return instance.has_value();
  };
  options.attach_instance = [&instance](shell::App* app) {
    if (!instance) return;
    if (app != nullptr) {
      instance->relay->attach(*app);
    } else {
      instance->relay->detach();
    }
  };
  const int code = desktop::run(std::move(options));
  // The engine, the tray's tasks and a running sign-in end with the process: nothing waits for
  // them, and nothing of theirs is torn down under them.
  std::fflush(nullptr);
  std::_Exit(code);
}
