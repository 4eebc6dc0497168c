#pragma once
// The setup hook: wires the application together once the event loop is ready, on the main
// thread, right after the hidden window `main` exists. In this order: the error ring, logging,
// the state bus, the start-at-login flag, the settings path, the engine and its EngineHandle, the
// Connector, the UpdateState with the UpdateHost, the tray menu, the menu refresh task and the tray
// icon; then, when no connection exists, the window `main` is shown and focused.
//
// It fails (and the start is abandoned) when the application-data folder cannot be resolved or
// created, when the shell has no tray, or when the menu, the icon's picture or the icon cannot
// be made. A logs folder that cannot be made only turns logging off; a start-at-login state that
// cannot be read is logged (a warning under kSetupTarget) and `autostart` stays false.

#include <filesystem>
#include <functional>
#include <optional>

#include "wendlow/desktop/app_data.hpp"
#include "wendlow/desktop/app_update_host.hpp"
#include "wendlow/desktop/connector.hpp"
#include "wendlow/desktop/engine.hpp"
#include "wendlow/desktop/log_pipeline.hpp"
#include "wendlow/platform/error.hpp"

namespace wendlow::shell {
class App;
}

namespace wendlow::desktop {

inline constexpr std::string_view kSetupTarget = "wendlow::desktop";

// What setup uses of the machine; empty members mean the real ones.
struct SetupOptions {
  LoggingOptions logging;
  // The application-data folder (app_data_dir()).
  std::function<AppDataResult<std::filesystem::path>()> resolve_app_data_dir;
  EngineEnv engine;
  ConnectorOptions connector;
  // The update routine's host over the application (AppUpdateHost).
  UpdateHostOptions update;
};

// The setup hook. The shell must hold a shell::Tray as managed state; the start-at-login
// facility is taken from the managed platform::Autostart, else the system's is registered; the
// update routine's host likewise from a managed UpdateHost, else an AppUpdateHost over `app`.
Status setup_app(shell::App& app, SetupOptions options = {});

}  // namespace wendlow::desktop
