#include "wendlow/desktop/access_control.hpp"

#include <gtest/gtest.h>

namespace wendlow::desktop {
namespace {

const CallOrigin kLocal{true, ""};

TEST(AccessControl, TableHoldsTheResolvedGrants) {
  const AccessControl acl = build_access_control();
  EXPECT_EQ(acl.manifests.size(), 14u);
  EXPECT_EQ(acl.allowed_commands.size(), 117u);
  std::size_t entries = 0, doubled = 0, scoped = 0;
  for (const auto& [key, list] : acl.allowed_commands) {
    entries += list.size();
    if (list.size() == 2) ++doubled;
    for (const auto& e : list) {
      EXPECT_EQ(e.context, ExecutionContext::kLocal) << key;
      ASSERT_EQ(e.windows.size(), 1u) << key;
      EXPECT_EQ(e.windows[0].pattern(), "main") << key;
      EXPECT_TRUE(e.webviews.empty()) << key;
      if (e.scope) {
        ++scoped;
        EXPECT_EQ(key, "opener:open_url");
        EXPECT_EQ(*e.scope, 1u);
      }
    }
  }
  EXPECT_EQ(entries, 191u);
  EXPECT_EQ(doubled, 74u);
  EXPECT_EQ(scoped, 1u);
  EXPECT_TRUE(acl.denied_commands.empty());
  EXPECT_TRUE(acl.global_scopes.empty());
  EXPECT_FALSE(acl.has_app_manifest);
  ASSERT_EQ(acl.command_scopes.size(), 1u);
  const CommandScope& scope = acl.command_scopes.at(1);
  EXPECT_EQ(scope.allow_urls,
            (std::vector<std::string>{"https://wendlow.dev/*", "https://*.wendlow.dev/*",
                                      "http://localhost:*/*", "http://127.0.0.1:*/*"}));
  EXPECT_TRUE(scope.deny_urls.empty());
}

TEST(AccessControl, ModulesHaveTheirKeyCounts) {
  const AccessControl acl = build_access_control();
  struct Count {
    std::string module;
    std::size_t keys;
    std::size_t entries;
  };
  const Count counts[] = {{"app", 8, 16},      {"event", 4, 8},          {"menu", 22, 44},
                          {"tray", 12, 24},    {"window", 32, 60},       {"image", 5, 5},
                          {"path", 8, 8},      {"resources", 1, 1},      {"webview", 4, 4},
                          {"autostart", 3, 3}, {"notification", 16, 16}, {"opener", 2, 2}};
  for (const auto& c : counts) {
    std::size_t keys = 0, entries = 0;
    for (const auto& [key, list] : acl.allowed_commands) {
      if (key.starts_with(c.module + ":")) {
        ++keys;
        entries += list.size();
      }
    }
    EXPECT_EQ(keys, c.keys) << c.module;
    EXPECT_EQ(entries, c.entries) << c.module;
  }
}

TEST(AccessControl, DecisionsFromTheWindowMain) {
  const AccessControl acl = build_access_control();
  struct Case {
    const char* key;
    const char* window;
    bool local;
    bool admitted;
  };
  const Case cases[] = {
      {"event:listen", "main", true, true},
      {"event:unlisten", "main", true, true},
      {"window:close", "main", true, true},
      {"window:hide", "main", true, true},
      {"window:set_focus", "main", true, true},
      {"window:show", "main", true, true},
      {"window:set_size", "main", true, false},
      {"updater:check", "main", true, false},
      {"updater:download", "main", true, false},
      {"updater:install", "main", true, false},
      {"updater:download_and_install", "main", true, false},
      {"opener:reveal_item_in_dir", "main", true, false},
      {"opener:open_path", "main", true, true},
      {"autostart:enable", "main", true, true},
      // Another window, whatever its webview: no entry has a webview pattern.
      {"event:listen", "other", true, false},
      {"window:show", "settings", true, false},
      // Content that is not the application's own.
      {"event:listen", "main", false, false},
      // The application's own commands need no grant from local content only.
      {"connection_status", "main", true, true},
      {"disconnect", "other", true, true},
      {"connection_status", "main", false, false},
      {"core:fetch_channel_data", "other", false, true},
  };
  for (const auto& c : cases) {
    auto r = resolve_access(acl, c.key, c.window, "main", CallOrigin{c.local, "https://x/"});
    EXPECT_EQ(r.ok(), c.admitted) << c.key << " from " << c.window;
    if (!r.ok()) {
      EXPECT_EQ(r.error().what(), std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
}

TEST(AccessControl, AdmittedOpenUrlCarriesItsScope) {
  const AccessControl acl = build_access_control();
  auto r = resolve_access(acl, "opener:open_url", "main", "main", kLocal);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::vector<std::uint64_t>{1});
  auto listen = resolve_access(acl, "event:listen", "main", "main", kLocal);
  ASSERT_TRUE(listen);
  EXPECT_TRUE(listen->empty());
}

TEST(AccessControl, OpenUrlScope) {
  const AccessControl acl = build_access_control();
  const CommandScope& scope = acl.command_scopes.at(1);
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://wendlow.dev/app/agents", true},
      {"https://wendlow.dev/", true},
      {"https://app.wendlow.dev/x/y?z=1", true},
      {"https://a.b.wendlow.dev/x", true},
      {"http://wendlow.dev/app/agents", false},
      {"https://wendlow.dev", false},
      {"https://evil.example/x.wendlow.dev/", false},
      {"https://evil.example/?.wendlow.dev/", false},
      {"https://user@evil.example#.wendlow.dev/", false},
      {"https://wendlow.dev.evil.example/", false},
      {"http://localhost:1420/callback", true},
      {"http://127.0.0.1:8080/a/b", true},
      {"http://localhost/callback", false},
      {"http://127.0.0.1/", false},
      {"http://localhost:80@evil.example/", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_scope_allows(scope, c.url), c.allowed) << c.url;
  CommandScope denying = scope;
  denying.deny_urls.push_back("https://wendlow.dev/admin/*");
  EXPECT_FALSE(url_scope_allows(denying, "https://wendlow.dev/admin/x"));
  EXPECT_TRUE(url_scope_allows(denying, "https://wendlow.dev/app/agents"));
}

TEST(Glob, PlainPatterns) {
  EXPECT_TRUE(Glob("main").matches("main"));
  EXPECT_FALSE(Glob("main").matches("Main"));
  EXPECT_FALSE(Glob("main").matches("main2"));
  EXPECT_TRUE(Glob("ma*").matches("main/x"));
  EXPECT_TRUE(Glob("m?in").matches("main"));
  EXPECT_TRUE(Glob("*").matches(""));
}

}  // namespace
}  // namespace wendlow::desktop
