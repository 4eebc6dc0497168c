#include "wendlow/desktop/tray_actions.hpp"

#include <memory>
#include <string>

#include "wendlow/desktop/actions.hpp"
#include "wendlow/desktop/app_data.hpp"
#include "wendlow/desktop/connector.hpp"
#include "wendlow/desktop/log_event.hpp"
#include "wendlow/desktop/state.hpp"
#include "wendlow/desktop/tasks.hpp"
#include "wendlow/desktop/tray_menu.hpp"
#include "wendlow/desktop/update.hpp"
#include "wendlow/platform/autostart.hpp"
#include "wendlow/platform/opener.hpp"
#include "wendlow/shell/app.hpp"

namespace wendlow::desktop {
namespace {

void log_tray(LogLevel level, std::string_view message,
              std::initializer_list<LogField> fields = {}) {
  log_event(level, kTrayTarget, message, fields);
}

platform::Opener& opener_of(shell::App& app) {
  if (auto opener = app.state<platform::Opener>()) return *opener;
  return platform::system_opener();
}

Result<bool> read_autostart(shell::App& app) {
  auto autostart = app.state<platform::Autostart>();
  if (!autostart) return Error("start at login is not available");
  return autostart->is_enabled();
}

void toggle_autostart(shell::App& app) {
  auto state = read_autostart(app);
  if (!state) {
    log_tray(LogLevel::kError, "autostart: failed to read state before toggle",
             {{"error", state.error().what()}});
  } else {
    auto autostart = app.state<platform::Autostart>();
    const bool target = !*state;
    Status changed = target ? autostart->enable() : autostart->disable();
    if (!changed) {
      log_tray(LogLevel::kError, "autostart: toggle failed",
               {{"error", changed.error().what()}, {"target", target}});
    } else {
      log_tray(LogLevel::kInfo, "autostart toggled", {{"enabled", target}});
    }
  }
  // The check mark follows what the facility says now, also after a failed toggle.
  refresh_autostart_state(app);
}

void pause_or_start(shell::App& app) {
  auto bus = app.state<AppStateBus>();
  const bool paused = bus && bus->snapshot().status.kind == SyncStatus::Kind::kPaused;
  if (paused) {
    spawn_tray_command(app, EngineCommand::kStart);
    return;
  }
  auto handle = app.state<EngineHandle>();
  if (!handle || !handle->send(EngineCommand::kPause)) {
    log_tray(LogLevel::kWarn, "engine gone; ignoring menu command");
  }
}

void open_logs(shell::App& app) {
  const auto logs = app.state<LogsFolder>();
  auto folder = logs && logs->resolve ? logs->resolve() : logs_dir();
  if (!folder) {
    log_tray(LogLevel::kError, "failed to resolve logs dir", {{"error", folder.error().text()}});
    return;
  }
  // The folder goes to the handler as one argument of its own, never through a shell.
  if (auto opened = opener_of(app).open_path(*folder); !opened) {
    log_tray(LogLevel::kError, "failed to open logs", {{"error", opened.error().what()}});
  }
}

}  // namespace

void show_main_window(shell::App& app) {
  shell::Window* window = app.window("main");
  if (window == nullptr) return;
  (void)window->show();
  (void)window->set_focus();
}

void on_tray_menu_event(shell::App& app, std::string_view id) {
  if (id == kMenuQuit) {
    app.exit(0);
  } else if (id == kMenuOpenWindow) {
    show_main_window(app);
  } else if (id == kMenuSync) {
    spawn_tray_command(app, EngineCommand::kSyncNow);
  } else if (id == kMenuPause) {
    pause_or_start(app);
  } else if (id == kMenuReconnect) {
    spawn_task(app, [&app] { tray_reconnect_task(app); });
  } else if (id == kMenuUpdate) {
    spawn_task(app, [&app] { tray_update_task(app); });
  } else if (id == kMenuAutostart) {
    toggle_autostart(app);
  } else if (id == kMenuDashboard) {
    open_dashboard(opener_of(app), kTrayTarget);
  } else if (id == kMenuLogs) {
    open_logs(app);
  } else {
    log_tray(LogLevel::kDebug, "unhandled menu event", {{"menu_id", id}});
  }
}

void spawn_tray_command(shell::App& app, EngineCommand command) {
  spawn_task(app, [&app, command] { tray_command_task(app, command); });
}

void tray_command_task(shell::App& app, EngineCommand command) {
  auto queued = sign_in_then_queue(app.state<AppStateBus>().get(), app.state<Connector>().get(),
                                   app.state<EngineHandle>().get(), command);
  if (!queued) {
    log_tray(LogLevel::kError, "tray connect failed", {{"error", queued.error().what()}});
  } else if (!*queued) {
    log_tray(LogLevel::kWarn, "engine gone; ignoring tray command");
  }
}

void tray_update_task(shell::App& app) {
  auto bus = app.state<AppStateBus>();
  auto state = app.state<UpdateState>();
  auto host = app.state<UpdateHost>();
  if (!bus || !state || !host) {
    log_tray(LogLevel::kError, "tray update failed", {{"error", "the updater is not available"}});
    return;
  }
  // A version text means no newer release; the update item shows that outcome.
  auto outcome = perform_update(*host, *bus, *state);
  if (!outcome) {
    log_tray(LogLevel::kError, "tray update failed", {{"error", outcome.error().what()}});
  }
}

void tray_reconnect_task(shell::App& app) {
  auto bus = app.state<AppStateBus>();
  auto connector = app.state<Connector>();
  Status connected = connector && bus ? connector->connect(*bus, true)
                                      : Status(Error("the connector is not available"));
  if (!connected) {
    log_tray(LogLevel::kError, "tray reconnect failed", {{"error", connected.error().what()}});
  }
}

void refresh_autostart_state(shell::App& app) {
  auto state = read_autostart(app);
  if (!state) {
    log_tray(LogLevel::kError, "autostart: failed to read state",
             {{"error", state.error().what()}});
    return;
  }
  if (auto bus = app.state<AppStateBus>()) {
    bus->modify([enabled = *state](AppSnapshot& s) { s.autostart = enabled; });
  }
}

}  // namespace wendlow::desktop
