#include "backend.hpp"
#include "wendlow/shell/gtk_app.hpp"
#include "wendlow/shell/gtk_tray.hpp"

namespace shell = wendlow::shell;

wendlow::Result<std::unique_ptr<shell::App>> build_system_app(shell::AppBuilder builder) {
  auto app = shell::build_gtk_app(std::move(builder));
  if (app.ok()) (*app)->manage<shell::Tray>(shell::make_gtk_tray(**app));
  return app;
}
