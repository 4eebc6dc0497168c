#pragma once
// One WebView2 view inside a window of the Win32 backend: created asynchronously from the
// installed runtime, serving the application's origin from the asset table, with the page's
// bridge injected before every document, page messages handed on, navigation kept on the
// application's origin, new windows refused and the developer tools, context menus, status bar
// and host objects off. Main thread only.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "wendlow/platform/error.hpp"
#include "wendlow/shell/assets.hpp"
#include "wendlow/shell/config.hpp"
#include "wendlow/shell/webview2_runtime.hpp"

namespace wendlow::shell::win32 {

struct WebViewHooks {
  // A page message (a text) from the page at `url`.
  std::function<void(const std::string& url, const std::string& message)> on_message;
  // Whether a navigation to `url` may go ahead.
  std::function<bool(const std::string& url)> allow_navigation;
  // The answer to a request of the application's origin; none: 404.
  std::function<Result<std::optional<ServedAsset>>(const std::string& url)> serve;
  // A new document replaces the page.
  std::function<void()> on_new_document;
  std::function<void(ShellLogLevel, const std::string&)> log;
};

struct WebViewSetup {
  WebView2Runtime runtime;
  std::filesystem::path user_data_folder;
  std::string bridge_script;
  std::string origin;     // "https://wendlow.localhost"
  std::string start_url;  // origin + "/index.html"
  std::string policy;     // the policy of a refused request
};

class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  // Runs `script` in the page; scripts sent before the view exists wait for it.
  virtual void run_script(const std::string& script) = 0;
  // Fits the view to the parent window's client area.
  virtual void fit() = 0;
  virtual void set_visible(bool visible) = 0;
  virtual void focus() = 0;
};

// Starts creating the view inside `parent`; fails when the runtime cannot be loaded or refuses
// to start. Failures after the start are logged.
Result<std::unique_ptr<WebViewHost>> start_webview(HWND parent, WebViewSetup setup,
                                                   WebViewHooks hooks);

}  // namespace wendlow::shell::win32
