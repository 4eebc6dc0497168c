#pragma once
// The twelve commands of the window's page. Each answers compact JSON (null when there is
// nothing to report) or one plain error text. Their parameters are managed state of the shell,
// looked up by type and named by key in the shell's missing-state error: `bus` AppStateBus,
// `handle` EngineHandle, `connector` Connector, `ring` ErrorRing, `state` UpdateState, and
// `app` the UpdateHost through which the update routine reaches the application.
//
// Inline, on the main thread: connection_status, detect_sources, pause, resume, disconnect,
// recent_errors, clear_errors, open_dashboard. Spawned, on threads of their own so the event
// loop never waits for them: start_login, start_syncing, run_sync (a browser sign-in may take up
// to 300 seconds) and update_to_latest.

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "wendlow/desktop/state.hpp"
#include "wendlow/platform/clock.hpp"
#include "wendlow/platform/credential_store.hpp"
#include "wendlow/platform/error.hpp"
#include "wendlow/platform/opener.hpp"
#include "wendlow/shell/app.hpp"

namespace wendlow::desktop {

inline constexpr std::string_view kCommandsTarget = "wendlow::desktop::commands";

inline constexpr std::array<std::string_view, 12> kCommandNames = {
    "connection_status", "detect_sources", "start_login",    "start_syncing",
    "run_sync",          "pause",          "resume",         "disconnect",
    "recent_errors",     "clear_errors",   "open_dashboard", "update_to_latest",
};

// The self-update routine as the command calls it: the running version when no newer release
// exists, else its error text ("An update is already running." while another run holds the
// update lock). It does not return once an installer has been started.
using PerformUpdate =
    std::function<Result<std::string, shell::CommandError>(shell::App&, AppStateBus&)>;

// What the commands use of the machine; empty members mean the real ones.
struct CommandOptions {
  platform::CredentialStore* store = nullptr;  // the OS credential store
  platform::UnixClock clock;                   // platform::unix_time_ms
  platform::UrlOpener* opener = nullptr;       // platform::system_opener()
  PerformUpdate perform_update;                // perform_update with the managed state
};

// Registers the twelve commands, by their exact names, on the builder.
void register_commands(shell::AppBuilder& builder, CommandOptions options = {});

// The answer of detect_sources for a home folder: [{"source":"claude","supported":true,
// "location":"~/.claude/projects","file_count":N},…codex…,{"source":"cursor",…,"file_count":0}].
std::string detected_sources_json(const std::filesystem::path& home);

}  // namespace wendlow::desktop
