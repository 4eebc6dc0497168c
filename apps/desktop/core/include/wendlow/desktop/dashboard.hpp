#pragma once
// The web dashboard's URL, as the window's command and the tray open it.

#include <string>

namespace wendlow::desktop {

inline constexpr char kWebUrlEnv[] = "WENDLOW_WEB_URL";

// `WENDLOW_WEB_URL` when it is set, valid UTF-8 and not blank after trimming (then used
// untrimmed), else the built-in kDashboardUrl. Read on every call.
std::string dashboard_url();

}  // namespace wendlow::desktop
