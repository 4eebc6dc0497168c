// The grants of the window `main`, resolved into the shell's allowed-command table. This file is
// data: the permission sets and what the window is granted.
//
// Granted (local content only, window "main", no webview pattern): core:default (the default sets
// of path, event, window, webview, app, image, resources, menu and tray); core:app:default,
// core:event:default, core:menu:default, core:tray:default and core:window:default a second time;
// core:window:allow-close, -hide, -set-focus and -show; autostart:default; notification:default;
// opener:allow-open-path (no scope) and opener:allow-open-url with scope 1. Nothing of the
// updater; no denied command; no global scope.

#include "access_control_table.hpp"

namespace wendlow::desktop::acl_data {

const std::vector<std::string_view> kManifests = {
    "core",      "core:app",       "core:event", "core:image",   "core:menu",
    "core:path", "core:resources", "core:tray",  "core:webview", "core:window",
    "autostart", "notification",   "opener",     "updater",
};

// Each row: the module, its commands, how many identical entries each gets (two where its default
// set is granted twice) and the scope the grant carries.
const std::vector<GrantedCommands> kGranted = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "shell_version"},
     2,
     std::nullopt},
    {"event", {"emit", "emit_to", "listen", "unlisten"}, 2, std::nullopt},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"},
     2,
     std::nullopt},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"},
     2,
     std::nullopt},
    // window's default set, granted twice
    {"window",
     {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
      "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
      "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
      "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
      "scale_factor",       "scene_identifier",   "theme",           "title"},
     2,
     std::nullopt},
    // core:window:allow-close, -hide, -set-focus, -show
    {"window", {"close", "hide", "set_focus", "show"}, 1, std::nullopt},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, 1, std::nullopt},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"},
     1,
     std::nullopt},
    {"resources", {"close"}, 1, std::nullopt},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
     1,
     std::nullopt},
    {"autostart", {"disable", "enable", "is_enabled"}, 1, std::nullopt},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
      "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
      "register_action_types", "register_listener", "remove_active", "request_permission", "show"},
     1,
     std::nullopt},
    {"opener", {"open_path"}, 1, std::nullopt},
    {"opener", {"open_url"}, 1, kOpenUrlScope},
};

}  // namespace wendlow::desktop::acl_data
