#include "wendlow/desktop/access_control.hpp"

#include "access_control_table.hpp"
#include "wendlow/desktop/app_config.hpp"

namespace wendlow::desktop {
namespace {

// Where the path of a URL begins: the first "/" after "scheme://", or the end.
std::size_t path_start(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return 0;
  const auto slash = url.find('/', scheme_end + 3);
  return slash == std::string_view::npos ? url.size() : slash;
}

bool wildcard_may_take(char c) { return c != '/' && c != '\\' && c != '@' && c != '?' && c != '#'; }

}  // namespace

std::string plugin_command_key(std::string_view module, std::string_view command) {
  std::string key(module);
  key += ':';
  key += command;
  return key;
}

bool is_plugin_command_key(std::string_view key) { return key.find(':') != std::string_view::npos; }

Glob::Glob(std::string pattern, bool url) : pattern_(std::move(pattern)), url_(url) {}

bool Glob::matches(std::string_view text) const {
  // A wildcard of the pattern's scheme, host or port part may not take a separator.
  const std::size_t guarded = url_ ? path_start(pattern_) : 0;
  const auto may_take = [&](std::size_t pattern_pos, std::size_t i) {
    return pattern_pos >= guarded || wildcard_may_take(text[i]);
  };
  // Iterative glob with one backtrack point (the last "*"), linear in practice.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pattern_.size() && pattern_[p] == '*') {
      star = p++;
      star_t = t;
    } else if (p < pattern_.size() && pattern_[p] == '?' && may_take(p, t)) {
      ++p;
      ++t;
    } else if (p < pattern_.size() && pattern_[p] != '*' && pattern_[p] != '?' &&
               pattern_[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos && may_take(star, star_t)) {
      p = star + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern_.size() && pattern_[p] == '*') ++p;
  return p == pattern_.size();
}

AccessControl build_access_control() {
  AccessControl acl;
  for (const auto key : acl_data::kManifests) acl.manifests.emplace_back(key);
  for (const auto& grant : acl_data::kGranted) {
    for (const auto command : grant.commands) {
      auto& entries = acl.allowed_commands[plugin_command_key(grant.module, command)];
      for (int i = 0; i < grant.copies; ++i) {
        AclEntry entry;
        entry.scope = grant.scope;
        entry.context = ExecutionContext::kLocal;
        entry.windows.emplace_back(std::string(acl_data::kMainWindowPattern));
        entries.push_back(std::move(entry));
      }
    }
  }
  const std::string host(kDashboardHost);
  acl.command_scopes[acl_data::kOpenUrlScope] =
      CommandScope{{"https://" + host + "/*", "https://*." + host + "/*", "http://localhost:*/*",
                    "http://127.0.0.1:*/*"},
                   {}};
  return acl;
}

Result<std::vector<std::uint64_t>> resolve_access(const AccessControl& acl, std::string_view key,
                                                  std::string_view window_label,
                                                  std::string_view webview_label,
                                                  const CallOrigin& origin) {
  const Error refused("Command " + std::string(key) + " not allowed by ACL");
  if (!is_plugin_command_key(key)) {
    // The application's own commands: no manifest exists for them, so local content calls them
    // freely and any other content has no entry to pass.
    if (origin.local && !acl.has_app_manifest) return std::vector<std::uint64_t>{};
  }
  if (key == kFetchChannelDataKey) return std::vector<std::uint64_t>{};

  const auto admits = [&](const AclEntry& e) {
    if ((e.context == ExecutionContext::kLocal) != origin.local) return false;
    for (const auto& g : e.webviews) {
      if (g.matches(webview_label)) return true;
    }
    for (const auto& g : e.windows) {
      if (g.matches(window_label)) return true;
    }
    return false;
  };
  if (const auto it = acl.denied_commands.find(key); it != acl.denied_commands.end()) {
    for (const auto& e : it->second) {
      if (admits(e)) return refused;
    }
  }
  const auto it = acl.allowed_commands.find(key);
  if (it == acl.allowed_commands.end()) return refused;
  bool admitted = false;
  std::vector<std::uint64_t> scopes;
  for (const auto& e : it->second) {
    if (!admits(e)) continue;
    admitted = true;
    if (e.scope) scopes.push_back(*e.scope);
  }
  if (!admitted) return refused;
  return scopes;
}

bool url_scope_allows(const CommandScope& scope, std::string_view url) {
  for (const auto& d : scope.deny_urls) {
    if (Glob(d, true).matches(url)) return false;
  }
  for (const auto& a : scope.allow_urls) {
    if (Glob(a, true).matches(url)) return true;
  }
  return false;
}

}  // namespace wendlow::desktop
