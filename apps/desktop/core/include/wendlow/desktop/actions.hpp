#pragma once
// What the window's page and the tray menu both do, written once: signing in when no connection
// exists and then queueing a command for the engine, and opening the web dashboard. The page's
// commands answer a failure to the page; the tray's entries log it.

#include <string>
#include <string_view>

#include "wendlow/desktop/connector.hpp"
#include "wendlow/desktop/engine.hpp"
#include "wendlow/desktop/state.hpp"
#include "wendlow/platform/error.hpp"
#include "wendlow/platform/opener.hpp"

namespace wendlow::desktop {

inline constexpr char kWebUrlEnv[] = "WENDLOW_WEB_URL";

// The web dashboard's URL: `WENDLOW_WEB_URL` when it is set, valid UTF-8 and not blank after
// trimming (then used untrimmed), else the built-in kDashboardUrl. Read on every call.
std::string dashboard_url();

// Opens dashboard_url() with `opener`; the URL reaches the handler as one argument, never through
// a shell. A failure is only logged, as an error under `log_target`.
void open_dashboard(platform::UrlOpener& opener, std::string_view log_target);

// Signs in when no connection exists (an existing one is used as it is, never replaced), then
// queues `command`. Fails with the sign-in's error and then queues nothing; a sign-in that is
// needed without a `bus` or a `connector` fails with "the connector is not available".
// Otherwise: whether the engine took the command (false without a `handle`, or once the engine
// has ended).
Result<bool> sign_in_then_queue(AppStateBus* bus, Connector* connector, const EngineHandle* handle,
                                EngineCommand command);

}  // namespace wendlow::desktop
