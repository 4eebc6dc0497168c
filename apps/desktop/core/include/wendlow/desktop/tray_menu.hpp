#pragma once
// The tray icon and its menu: sixteen entries built once at set-up, six of which follow the
// application state (TrayMenuItems), rewritten by the menu refresh task from the state bus at its
// start and after every change of the bus. The menu's structure never changes.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wendlow/desktop/state.hpp"
#include "wendlow/platform/error.hpp"
#include "wendlow/shell/tray.hpp"

namespace wendlow::desktop {

inline constexpr std::string_view kTrayIconId = "wendlow-tray";
inline constexpr std::string_view kTrayTooltip = "Wendlow Desktop";

// Menu ids. Four entries share kMenuOpenWindow: the status line, the two source lines and
// "Open Wendlow…".
inline constexpr std::string_view kMenuOpenWindow = "open_window";
inline constexpr std::string_view kMenuReconnect = "action_reconnect";
inline constexpr std::string_view kMenuSync = "action_sync";
inline constexpr std::string_view kMenuPause = "action_pause";
inline constexpr std::string_view kMenuAutostart = "toggle_autostart";
inline constexpr std::string_view kMenuDashboard = "open_dashboard";
inline constexpr std::string_view kMenuLogs = "open_logs";
inline constexpr std::string_view kMenuUpdate = "action_update";
inline constexpr std::string_view kMenuQuit = "quit";

// The six items whose look follows the state; handles to the live items, usable from any thread.
struct TrayMenuItems {
  std::shared_ptr<shell::MenuItem> status_line;
  std::shared_ptr<shell::MenuItem> claude_line;
  std::shared_ptr<shell::MenuItem> codex_line;
  std::shared_ptr<shell::MenuItem> pause_item;
  std::shared_ptr<shell::MenuItem> update_item;
  std::shared_ptr<shell::MenuItem> autostart_item;  // the check item
};

// The check item as it is created: "Start at login", enabled and checked whatever the real state
// (the first refresh sets that).
shell::MenuEntry autostart_menu_item();

// The sixteen entries, top to bottom, with their texts at creation.
std::vector<shell::MenuEntry> tray_menu_entries();

struct TrayMenu {
  std::shared_ptr<shell::TrayMenu> menu;
  std::shared_ptr<const TrayMenuItems> items;
};

// Builds the menu of tray_menu_entries(); fails with the shell's error when an entry or the menu
// cannot be created.
Result<TrayMenu> build_tray_menu(shell::Tray& tray);

// Decodes the embedded picture and shows the icon (id "wendlow-tray", tooltip "Wendlow Desktop")
// with `menu` and `on_menu_event`. Fails with "decode tray icon: {decoder's text}", or with the
// shell's text when the icon cannot be built.
Status build_tray_icon(shell::Tray& tray, std::shared_ptr<shell::TrayMenu> menu,
                       shell::TrayMenuHandler on_menu_event);

// The most characters (code points) of an error's text on the status line, "…" included.
inline constexpr std::size_t kStatusErrorChars = 64;

// An error's text as a user reads it: its "; "-separated parts without the internal ones (a
// "kind=" label, a "caused by: " part whose cause the text already says), cut to at most
// `max_chars` code points at a word where one is near, ending in "…" when cut. The log keeps the
// whole text.
std::string readable_error_text(std::string_view text, std::size_t max_chars);

// The texts and flags that a snapshot gives the six items; an error's text is readable_error_text
// of at most kStatusErrorChars.
std::string status_line_text(const AppSnapshot& snapshot);
std::string update_item_text(const UpdateStatus& update);

// Rewrites the six items from `snapshot`: status line, Claude Code line, Codex line, pause item,
// check mark, update text, update enabled flag, one operation after another. A failed operation
// is ignored (nothing is logged) and the rest are still made.
void apply_snapshot_to_menu(const TrayMenuItems& items, const AppSnapshot& snapshot);

// The refresh task, on the calling thread: applies the current snapshot, then, after every change
// that `subscription` reports, the newest one. Returns when the bus has closed. Writes no log.
void menu_refresh_task(std::shared_ptr<const TrayMenuItems> items, ChangeSubscription subscription);

}  // namespace wendlow::desktop
