#pragma once
// The GTK 3 + WebKitGTK backend of the shell. Its windows are GTK windows with one web view each;
// pages come from the application's own URI scheme, served from the asset table with the policy
// header on every response; page calls arrive through a script-message handler and are answered
// through the page's bridge; navigation stays on the application's origin and pop-ups are refused.
// Closing a window hides it and raises an exit request without a code.

#include <memory>

#include "wendlow/platform/error.hpp"
#include "wendlow/shell/app.hpp"

namespace wendlow::shell {

// Initialises GTK (fails without a display) and builds the application. Main thread only.
Result<std::unique_ptr<App>> build_gtk_app(AppBuilder builder);

}  // namespace wendlow::shell
