#pragma once
// The GTK 3 + WebKitGTK backend of the shell. Its windows are GTK windows with one web view each,
// each in a window process of its own (wendlow-window, in the folder of the program's file) that
// exists while the window is shown, so this process never loads the web engine. Pages come from
// the application's own URI scheme, served here from the asset table with the policy header on
// every response; page calls arrive through a script-message handler, travel here, and are
// answered through the page's bridge; navigation stays on the application's origin and pop-ups
// are refused. Closing a window hides it (its process ends) and raises an exit request without a
// code. A window process that ends on its own is logged as an error and the window is hidden;
// showing it again starts a new one.

#include <memory>

#include "wendlow/platform/error.hpp"
#include "wendlow/shell/app.hpp"

namespace wendlow::shell {

// Initialises GTK (fails without a display) and builds the application. Main thread only.
Result<std::unique_ptr<App>> build_gtk_app(AppBuilder builder);

}  // namespace wendlow::shell
