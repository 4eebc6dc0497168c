// The desktop program: everything of its own lives in the core; this hands `run` the
// GTK/WebKitGTK backend of the shell, with the toolkit's log messages routed into the program's
// logging under their own domains.
#include <utility>

#include "wendlow/desktop/log.hpp"
#include "wendlow/desktop/run.hpp"
#include "wendlow/shell/gtk_app.hpp"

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
  return wendlow::shell::build_gtk_app(std::move(builder));
}

}  // namespace

int main() {
  wendlow::desktop::RunOptions options;
  options.build_app = &build_app;
  return wendlow::desktop::run(std::move(options));
}
