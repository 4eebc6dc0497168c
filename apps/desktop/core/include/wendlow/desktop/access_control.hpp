#pragma once
// Which of the shell's own commands a window may invoke. The tables are fixed when the program
// is built (access_control_table.cpp holds them as data) and only assembled, with their window
// patterns compiled, when the context is built.
//
// A shell command is addressed by its plugin-command key "<module>:<command>", core modules
// included ("event:listen", "window:set_focus", "opener:open_url"). A key without ":" is one of
// the application's own commands, which the page's own content may call without a grant.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wendlow/platform/error.hpp"

namespace wendlow::desktop {

// The shell's internal command that hands channel data to the page; it always passes.
inline constexpr std::string_view kFetchChannelDataKey = "core:fetch_channel_data";

std::string plugin_command_key(std::string_view module, std::string_view command);
bool is_plugin_command_key(std::string_view key);

// A glob over whole texts: "*" matches any run of characters, "?" one character; everything else
// matches itself (case-sensitive). In a URL pattern a wildcard of its scheme, host or port part
// (before the pattern's path) never takes "/", "\", "@", "?" or "#", so "https://*.host/*"
// cannot be met by a URL on another host.
class Glob {
 public:
  explicit Glob(std::string pattern, bool url = false);
  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
  bool url_;
};

enum class ExecutionContext { kLocal, kRemote };

struct AclEntry {
  std::optional<std::uint64_t> scope;  // the command scope handed to the command
  ExecutionContext context = ExecutionContext::kLocal;
  std::vector<Glob> windows;   // matched against the calling window's label
  std::vector<Glob> webviews;  // matched against the calling webview's label
};

// An allow and a deny list of JSON values; every value here is {"url": "<glob>"}.
struct CommandScope {
  std::vector<std::string> allow_urls;
  std::vector<std::string> deny_urls;
};

struct AccessControl {
  std::vector<std::string> manifests;  // the permission manifests' keys
  std::map<std::string, std::vector<AclEntry>, std::less<>> allowed_commands;
  std::map<std::string, std::vector<AclEntry>, std::less<>> denied_commands;
  std::map<std::uint64_t, CommandScope> command_scopes;
  std::map<std::uint64_t, CommandScope> global_scopes;
  bool has_app_manifest = false;
};

// The grants of the window `main`, resolved at build time: 117 keys, 191 entries.
AccessControl build_access_control();

struct CallOrigin {
  bool local = true;  // from the application's own content
  std::string url;    // the page's URL for remote content
};

// The scopes handed to an admitted call (those of every admitting entry), or the refusal
// "Command {key} not allowed by ACL".
Result<std::vector<std::uint64_t>> resolve_access(const AccessControl& acl, std::string_view key,
                                                  std::string_view window_label,
                                                  std::string_view webview_label,
                                                  const CallOrigin& origin);

// Whether a URL passes a scope: it matches an allow pattern and no deny pattern (deny first).
bool url_scope_allows(const CommandScope& scope, std::string_view url);

}  // namespace wendlow::desktop
