#pragma once
// The shell backend of this system, with its tray registered as the application's managed state:
// GTK/WebKitGTK with an AppIndicator tray (backend_gtk.cpp), or Win32/WebView2 with a
// notification-area icon (backend_win32.cpp).

#include <memory>

#include "wendlow/platform/error.hpp"
#include "wendlow/shell/app.hpp"

wendlow::Result<std::unique_ptr<wendlow::shell::App>> build_system_app(
    wendlow::shell::AppBuilder builder);
