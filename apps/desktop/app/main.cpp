// The desktop program: everything of its own lives in the core; this only hands `run` the
// GTK/WebKitGTK backend of the shell (with its tray), the setup hook and the single-instance
// hand-over.
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "wendlow/desktop/instance.hpp"
#include "wendlow/desktop/run.hpp"
#include "wendlow/desktop/setup.hpp"
#include "wendlow/shell/gtk_app.hpp"
#include "wendlow/shell/gtk_tray.hpp"

int main() {
  namespace desktop = wendlow::desktop;
  namespace shell = wendlow::shell;

  std::optional<desktop::InstanceClaim> instance;
  desktop::RunOptions options;
  options.build_app = [](shell::AppBuilder builder) {
    auto app = shell::build_gtk_app(std::move(builder));
    if (app) (*app)->manage<shell::Tray>(shell::make_gtk_tray(**app));
    return app;
  };
  options.setup = [](shell::App& app) { return desktop::setup_app(app); };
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
