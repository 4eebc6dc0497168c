#pragma once
// What the tray menu's entries do. The handler runs on the main thread and returns at once; a
// sign-in or an update runs as a background task. Everything is found through the application's
// managed state: the AppStateBus, the EngineHandle, the Connector, the UpdateState, the
// start-at-login facility (platform::Autostart) and the opener (platform::Opener; the system's
// when none is registered). Failures are not shown: they are logged under kTrayTarget.

#include <string_view>

#include "wendlow/desktop/engine.hpp"

namespace wendlow::shell {
class App;
}

namespace wendlow::desktop {

inline constexpr std::string_view kTrayTarget = "wendlow::desktop::tray";

// The tray icon's menu-event handler; main thread; never fails.
void on_tray_menu_event(shell::App& app, std::string_view id);

// Starts tray_command_task as a background task.
void spawn_tray_command(shell::App& app, EngineCommand command);
// sign_in_then_queue with the application's state.
void tray_command_task(shell::App& app, EngineCommand command);
// Runs the self-update routine to its end.
void tray_update_task(shell::App& app);
// Runs a forced sign-in; queues nothing.
void tray_reconnect_task(shell::App& app);
// Reads the start-at-login state into the bus's `autostart` (no write when the read fails).
void refresh_autostart_state(shell::App& app);

// Shows the window `main` and gives it the focus, ignoring failures; nothing when it is gone.
void show_main_window(shell::App& app);

}  // namespace wendlow::desktop
