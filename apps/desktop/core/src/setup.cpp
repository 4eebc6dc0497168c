#include "wendlow/desktop/setup.hpp"

#include <memory>

#include "wendlow/app_version.hpp"
#include "wendlow/desktop/app_update_host.hpp"
#include "wendlow/desktop/error_ring.hpp"
#include "wendlow/desktop/instance.hpp"
#include "wendlow/desktop/log_event.hpp"
#include "wendlow/desktop/state.hpp"
#include "wendlow/desktop/tasks.hpp"
#include "wendlow/desktop/tray_actions.hpp"
#include "wendlow/desktop/tray_menu.hpp"
#include "wendlow/desktop/update.hpp"
#include "wendlow/platform/autostart.hpp"
#include "wendlow/shell/app.hpp"
#include "wendlow/shell/tray.hpp"

namespace wendlow::desktop {

Status setup_app(shell::App& app, SetupOptions options) {
  // The error ring exists before logging, whose last stage feeds it.
  auto ring = std::make_shared<ErrorRing>();
  app.manage(std::make_shared<LogsFolder>(
      LogsFolder{options.logging.resolve_logs_dir ? options.logging.resolve_logs_dir : logs_dir}));
  setup_logging(ring, std::move(options.logging));
  app.manage(ring);

  // The state bus that the engine, the commands and the tray menu share.
  auto bus = std::make_shared<AppStateBus>(new_app_state_bus());
  app.manage(bus);

  // The start-at-login facility, and its state for the menu's check mark.
  auto autostart = app.state<platform::Autostart>();
  if (!autostart) {
    app.manage(std::shared_ptr<platform::Autostart>(app_autostart()));
    autostart = app.state<platform::Autostart>();
  }
  if (auto enabled = autostart->is_enabled()) {
    bus->modify([on = *enabled](AppSnapshot& s) { s.autostart = on; });
  } else {
    log_event(LogLevel::kWarn, kSetupTarget, "failed to read autostart state",
              {{"error", enabled.error().what()}});
  }

  // The settings file lives in the application-data folder: without the folder the start fails.
  auto data_dir = options.resolve_app_data_dir ? options.resolve_app_data_dir() : app_data_dir();
  if (!data_dir) return Error(data_dir.error().text());
  const auto settings_path = *data_dir / kSettingsFileName;

  // The engine runs for the life of the process; nothing waits for it.
  auto [handle, receiver] = engine_queue();
  auto engine_receiver = std::make_shared<EngineReceiver>(std::move(receiver));
  spawn_task(app, [settings_path, engine_receiver, engine_bus = *bus,
                   env = std::move(options.engine)]() mutable {
    engine_loop(settings_path, std::move(*engine_receiver), std::move(engine_bus), std::move(env));
  });
  app.manage(std::make_shared<EngineHandle>(std::move(handle)));

  // The sign-in and the one-permit update lock.
  app.manage(std::make_shared<Connector>(std::move(options.connector)));
  app.manage(std::make_shared<UpdateState>());
  // The command and the tray's update task reach the application through this host.
  if (!app.state<UpdateHost>()) {
    app.manage<UpdateHost>(std::make_shared<AppUpdateHost>(app, std::move(options.update)));
  }

  // The tray menu, the task that keeps it in step with the bus, and the icon.
  auto tray = app.state<shell::Tray>();
  if (!tray) return Error("the shell has no tray");
  auto menu = build_tray_menu(*tray);
  if (!menu) return std::move(menu).error();
  // Taken here, so a change made from now on reaches the task even before it runs.
  auto subscription = std::make_shared<ChangeSubscription>(bus->subscribe_changes());
  spawn_task(app, [items = menu->items, subscription] {
    menu_refresh_task(items, std::move(*subscription));
  });
  if (auto icon = build_tray_icon(*tray, menu->menu, on_tray_menu_event); !icon) return icon;

  // A machine that was never connected starts with the window in view.
  if (!is_connected()) show_main_window(app);

  // Reports that the tray is up.
  log_event(LogLevel::kInfo, kSetupTarget, "wendlow desktop tray initialised");
  return {};
}

}  // namespace wendlow::desktop
