#pragma once
// The application's build-time configuration: identity, the one window, the content security
// policy, the updater settings and the package information. Every value is a constant of the
// program; nothing is read from a file or the environment at run time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wendlow/platform/error.hpp"
#include "wendlow/shell/config.hpp"

namespace wendlow::desktop {

// Identity.
inline constexpr std::string_view kProductName = "Wendlow Desktop";
inline constexpr std::string_view kIdentifier = "dev.wendlow.desktop";
inline constexpr std::string_view kPackageName = "wendlow-desktop";
inline constexpr std::string_view kPackageDescription =
    "Wendlow Desktop: the menu-bar Collector that syncs local Claude/Codex transcripts";
// The running version (the project's version, "0.1.25").
std::string_view app_version();

// The web dashboard: a deployment setting. `dashboard_url` (dashboard.hpp) may override the URL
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

// From the build's WENDLOW_UPDATE_ENDPOINT and WENDLOW_UPDATE_PUBKEY.
UpdaterSettings updater_settings();

// The plugin settings value of "updater":
// {"endpoints":["…"],"pubkey":"…","windows":{"installMode":"passive"}}.
std::string updater_settings_json(const UpdaterSettings& settings);

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // without the "-"
  std::string build;  // without the "+"
  bool operator==(const SemanticVersion&) const = default;
};

// MAJOR.MINOR.PATCH with an optional "-pre" and "+build" (numbers without leading zeros).
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The whole configuration as the shell reads it.
struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;  // where the build took the UI files from
  std::vector<shell::WindowConfig> windows;
  std::string csp;
  bool with_global_bridge = true;
  bool csp_per_page_extension = true;
  std::vector<std::string> bundle_icons;
  UpdaterSettings updater;
};

}  // namespace wendlow::desktop
