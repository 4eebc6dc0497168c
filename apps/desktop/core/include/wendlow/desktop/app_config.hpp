#pragma once
// The application's build-time configuration: identity, the one window, the content security
// policy, the updater settings and the package information. Every value is a constant of the
// program; nothing is read from a file or the environment at run time.

#include <string>
#include <string_view>
#include <vector>

#include "wendlow/shell/config.hpp"
#include "wendlow/updater/semver.hpp"

namespace wendlow::desktop {

// Identity.
inline constexpr std::string_view kProductName = "Wendlow Desktop";
inline constexpr std::string_view kIdentifier = "dev.wendlow.desktop";
inline constexpr std::string_view kPackageName = "wendlow-desktop";
inline constexpr std::string_view kPackageDescription =
    "Wendlow Desktop: the menu-bar Collector that syncs local Claude/Codex transcripts";
// The running version (the project's version, "0.1.25").
std::string_view app_version();

// The web dashboard: a deployment setting. `dashboard_url` (actions.hpp) may override the URL
// at run time; the opener's URL scope is fixed to this host.
inline constexpr std::string_view kDashboardHost = "wendlow.dev";
inline constexpr std::string_view kDashboardUrl = "https://wendlow.dev/app/agents";

// The policy that every page is served under, before the per-page hashes and nonces are added.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' asset: data:; "
    "style-src 'self' 'unsafe-inline'; object-src 'none'; frame-src 'none'; base-uri 'none'";

inline constexpr std::string_view kMainWindowLabel = "main";

// The window `main`: "index.html", 460 x 620, centred, not resizable, created hidden at start-up.
shell::WindowConfig main_window_config();

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // one HTTPS URL, ".../wendlow/desktop/latest.json"
  std::string pubkey;                  // Base64 of the minisign public key; empty: none configured
  std::string windows_install_mode;    // "passive"
};

// From the build's WENDLOW_UPDATE_ENDPOINT and WENDLOW_UPDATE_PUBKEY (the updater plugin's
// build settings); an empty key makes every update run fail.
UpdaterSettings updater_settings();

// The plugin settings value of "updater":
// {"endpoints":["…"],"pubkey":"…","windows":{"installMode":"passive"}}.
std::string updater_settings_json(const UpdaterSettings& settings);

struct PackageInfo {
  std::string name;
  updater::Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The whole configuration as the shell reads it.
struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<shell::WindowConfig> windows;
  std::string csp;
  UpdaterSettings updater;
};

}  // namespace wendlow::desktop
