#include "wendlow/desktop/run.hpp"

#include <cstdio>
#include <exception>
#include <optional>

#include "wendlow/platform/thread.hpp"

namespace wendlow::desktop {
namespace {

void default_write_error(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

}  // namespace

Result<AppContext> build_app_context_on_thread(EmbeddedUiFiles files) {
  std::optional<Result<AppContext>> built;
  std::string broke;
  Status spawned =
      platform::run_on_thread_with_stack(kContextThreadStackBytes, kContextThreadName, [&] {
        try {
          built.emplace(build_app_context(std::move(files)));
        } catch (const std::exception& e) {
          broke = e.what();
        } catch (...) {
          broke = "unknown failure";
        }
      });
  if (!spawned) {
    return std::move(spawned).error().context("unable to create thread with 8MiB stack");
  }
  const std::string failed = "the generated application context failed during its creation";
  if (!built) return Error(broke).context(failed);
  if (!*built) return std::move(*built).error().context(failed);
  return std::move(built->value());
}

void keep_running_on_close(shell::App& /*app*/, shell::RunEvent& event) {
  if (event.kind() == shell::RunEvent::Kind::kExitRequested && !event.exit_code()) {
    event.prevent_exit();
  }
}

shell::Window* main_window(shell::App& app) { return app.window(kMainWindowLabel); }

int run(RunOptions options) {
  const auto write_error = options.write_error ? options.write_error : default_write_error;

  shell::AppBuilder builder;
  register_commands(builder, std::move(options.commands));
  if (options.setup) builder.setup(std::move(options.setup));

  auto context = build_app_context_on_thread(EmbeddedUiFiles::compiled_in());
  if (!context) {
    write_error(context.error().what());
    return kFatalExitCode;
  }
  builder.config(shell_config(*context));

  // The single-instance check comes first while the application is built: a second launch
  // leaves before any window, tray icon, log file or state of its own exists.
  if (options.claim_instance && !options.claim_instance()) return 0;

  if (!options.build_app) {
    write_error("error while building Wendlow Desktop: no shell backend");
    return kFatalExitCode;
  }
  auto app = options.build_app(std::move(builder));
  if (!app) {
    write_error("error while building Wendlow Desktop: " + app.error().what());
    return kFatalExitCode;
  }
  if (options.attach_instance) options.attach_instance(app->get());
  const int code = (*app)->run(keep_running_on_close);
  if (options.attach_instance) options.attach_instance(nullptr);
  return code;
}

}  // namespace wendlow::desktop
