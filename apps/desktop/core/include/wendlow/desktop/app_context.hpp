#pragma once
// The record the shell is built from: the configuration, the package information, the icons, the
// access-control tables and the UI files. Made of constants; assembled once at start-up on a
// thread of its own (see run.hpp) and read-only afterwards.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "wendlow/desktop/access_control.hpp"
#include "wendlow/desktop/app_config.hpp"
#include "wendlow/desktop/embedded_ui.hpp"
#include "wendlow/platform/error.hpp"
#include "wendlow/shell/config.hpp"

namespace wendlow::desktop {

// An image of 8-bit RGBA samples, row by row.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  std::optional<RgbaImage> app_icon;   // none
  RgbaImage default_window_icon;       // 32 x 32, 4,096 bytes
  std::optional<RgbaImage> tray_icon;  // none: setup makes the tray icon
  std::shared_ptr<const AccessControl> access_control;
  std::shared_ptr<const EmbeddedUiFiles> assets;
};

// The window icon compiled into the program: 32 x 32 RGBA.
RgbaImage default_window_icon();

// Assembles the record from the build's constants and takes over `files`. Fails only when a
// constant does not parse (the version).
Result<AppContext> build_app_context(EmbeddedUiFiles files);

// The shell's decision for a page's call of a shell command, from the table: admitted, or the
// refusal "Command {key} not allowed by ACL".
shell::GrantDecision grant_decision(std::shared_ptr<const AccessControl> acl);

// What the shell is built from: identity, the window, the policy, the UI files, the grant
// decision and the window icon.
shell::AppConfig shell_config(const AppContext& context);

}  // namespace wendlow::desktop
