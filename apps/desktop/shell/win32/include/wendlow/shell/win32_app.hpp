#pragma once
// The Win32 + WebView2 backend of the shell. The main thread's loop serves a hidden message-only
// window, through which calls posted from other threads reach the main thread; each configured
// window is a top-level window holding one WebView2 view. Pages come from the application's own
// origin, which on Windows is "https://<scheme>.<host>" (WebView2 serves no scheme of the
// application's own without its SDK): requests to it are answered from the asset table with the
// policy header on every response, page calls arrive as web messages and are answered through
// the page's bridge, navigation stays on that origin, new windows and the developer tools are off.
// Closing a window hides it and raises an exit request without a code.
//
// Without an installed WebView2 runtime the application still runs (from its tray): one ERROR is
// logged, and a window that is shown says that the runtime is needed instead of showing its page.

#include <memory>

#include "wendlow/platform/error.hpp"
#include "wendlow/shell/app.hpp"

namespace wendlow::shell {

// The text a window shows when no WebView2 runtime is installed.
inline constexpr std::string_view kWebView2MissingText =
    "Wendlow Desktop needs the Microsoft Edge WebView2 Runtime to show this window. Install it "
    "from Microsoft's website, then start Wendlow Desktop again. Syncing goes on from the tray "
    "icon meanwhile.";

// Builds the application on the calling thread, which becomes its main thread. Fails when the
// configuration has no window.
Result<std::unique_ptr<App>> build_win32_app(AppBuilder builder);

}  // namespace wendlow::shell
