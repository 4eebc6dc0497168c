// The desktop program: everything of its own lives in the core; this hands `run` the
// GTK/WebKitGTK backend of the shell with its tray, the toolkit's log messages routed into the
// program's logging under their own domains, the setup hook and the single-instance hand-over.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "wendlow/desktop/instance.hpp"
#include "wendlow/desktop/log.hpp"
#include "wendlow/desktop/run.hpp"
#include "wendlow/desktop/setup.hpp"
#include "wendlow/shell/gtk_app.hpp"
#include "wendlow/shell/gtk_tray.hpp"

namespace {

wendlow::desktop::LogLevel log_level(wendlow::shell::ShellLogLevel level) {
  using wendlow::desktop::LogLevel;
  using wendlow::shell::ShellLogLevel;
  switch (level) {
    case ShellLogLevel::kError:
      return LogLevel::kError;
    case ShellLogLevel::kWarn:
      return LogLevel::kWarn;
    case ShellLogLevel::kInfo:
      return LogLevel::kInfo;
    case ShellLogLevel::kDebug:
      break;
  }
  return LogLevel::kDebug;
}

wendlow::Result<std::unique_ptr<wendlow::shell::App>> build_app(
    wendlow::shell::AppBuilder builder) {
  builder.config().log_handler = [](wendlow::shell::ShellLogLevel level, std::string_view domain,
                                    std::string_view message) {
    wendlow::desktop::log_library_message(log_level(level), domain, message);
  };
  auto app = wendlow::shell::build_gtk_app(std::move(builder));
  // The shell's tray facility, found by the setup hook.
  if (app) (*app)->manage<wendlow::shell::Tray>(wendlow::shell::make_gtk_tray(**app));
  return app;
}

}  // namespace

int main() {
  namespace desktop = wendlow::desktop;
  std::optional<desktop::InstanceClaim> instance;
  desktop::RunOptions options;
  options.build_app = &build_app;
  options.setup = [](wendlow::shell::App& app) { return desktop::setup_app(app); };
  options.claim_instance = [&instance] {
    instance = desktop::claim_app_instance();
    return instance.has_value();
  };
  options.attach_instance = [&instance](wendlow::shell::App* app) {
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
