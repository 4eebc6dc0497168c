#include "backend.hpp"
#include "wendlow/shell/win32_app.hpp"
#include "wendlow/shell/win32_tray.hpp"

namespace shell = wendlow::shell;

wendlow::Result<std::unique_ptr<shell::App>> build_system_app(shell::AppBuilder builder) {
  auto app = shell::build_win32_app(std::move(builder));
  if (app.ok()) (*app)->manage<shell::Tray>(shell::make_win32_tray(**app));
  return app;
}
