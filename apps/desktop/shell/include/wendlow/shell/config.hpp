#pragma once
// What an application hands the shell when it is built: who it is, its windows, the content
// security policy of its pages, where its page files come from and how the page's calls of shell
// commands are decided. Fixed before the shell is built and read-only afterwards.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wendlow/platform/error.hpp"
#include "wendlow/shell/assets.hpp"

namespace wendlow::shell {

// One window and the web view inside it.
struct WindowConfig {
  std::string label = "main";
  std::string title;
  // The page, relative to the application's own origin ("index.html" opens "/index.html").
  std::string page = "index.html";
  double width = 800;
  double height = 600;
  bool centered = false;
  bool resizable = true;
  bool visible = true;  // shown as soon as it is created
  bool create = true;   // created when the event loop starts
};

// A shell command that a page asks for (for example "event:listen"), as the grant decision sees it.
struct GrantRequest {
  std::string_view command;  // the shell's command key: module ":" command (see command_key)
  std::string_view window;   // the calling window's label
  std::string_view webview;  // the calling web view's label (the window's label here)
  bool local = false;        // the call comes from the application's own origin
};

// Whether `url` has exactly `origin` ("<scheme>://<host>") as its scheme and authority.
bool url_on_origin(std::string_view url, std::string_view origin);

// The shell's command key for a command of one of its modules: "event:listen".
std::string command_key(std::string_view module, std::string_view command);

// Admits a shell command for one call, or refuses it with the text the page's request is rejected
// with. Without a decision every shell command is refused.
using GrantDecision = std::function<Result<void, std::string>(const GrantRequest&)>;

enum class ShellLogLevel { kError, kWarn, kInfo, kDebug };

// Where the shell's own messages and the toolkit's log messages go; `domain` names their source
// (the toolkit's log domain, or "wendlow_shell").
using ShellLogHandler =
    std::function<void(ShellLogLevel level, std::string_view domain, std::string_view message)>;

struct AppConfig {
  std::string product_name;
  std::string identifier;
  // The scheme and host of the application's own origin; pages are served as
  // "<scheme>://<host>/<path>". The GTK backend registers the scheme for its web views.
  std::string scheme = "wendlow";
  std::string host = "localhost";
  std::vector<WindowConfig> windows;
  // The policy of every response, one line; pages get it extended by their nonces and hashes.
  std::string content_security_policy;
  std::shared_ptr<const AssetProvider> assets;
  GrantDecision grant_decision;
  // A fresh nonce text per page load; empty: decimal numbers from the system random source.
  NonceSource nonce_source;
  // The window icon: RGBA samples of a square image, row by row (empty: the toolkit's default).
  std::vector<unsigned char> window_icon_rgba;
  int window_icon_size = 0;
  ShellLogHandler log_handler;

  // "<scheme>://<host>", the origin every local page has.
  std::string origin() const { return scheme + "://" + host; }
};

}  // namespace wendlow::shell
