#include "wendlow/desktop/app_context.hpp"

#include <gtest/gtest.h>

#include "wendlow/updater/minisign.hpp"

namespace wendlow::desktop {
namespace {

TEST(AppConfig, PolicyIsTheExactLine) {
  EXPECT_EQ(kContentSecurityPolicy,
            "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' asset: "
            "data:; style-src 'self' 'unsafe-inline'; object-src 'none'; frame-src 'none'; "
            "base-uri 'none'");
}

TEST(AppConfig, MainWindowIsHiddenCentredAndFixedInSize) {
  const shell::WindowConfig w = main_window_config();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Wendlow Desktop");
  EXPECT_EQ(w.width, 460.0);
  EXPECT_EQ(w.height, 620.0);
  EXPECT_TRUE(w.centered);
  EXPECT_FALSE(w.resizable);
  EXPECT_FALSE(w.visible);
  EXPECT_TRUE(w.create);
}

TEST(AppConfig, UpdaterSettingsJsonHasTheThreeKeys) {
  UpdaterSettings s;
  s.endpoints = {"https://updates.example/wendlow/desktop/latest.json"};
  s.pubkey = "a2V5";
  s.windows_install_mode = "passive";
  EXPECT_EQ(updater_settings_json(s),
            "{\"endpoints\":[\"https://updates.example/wendlow/desktop/latest.json\"],"
            "\"pubkey\":\"a2V5\",\"windows\":{\"installMode\":\"passive\"}}");
  const UpdaterSettings built = updater_settings();
  ASSERT_EQ(built.endpoints.size(), 1u);
  EXPECT_TRUE(built.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(built.endpoints[0].ends_with("/wendlow/desktop/latest.json"));
  EXPECT_EQ(built.windows_install_mode, "passive");
  // The key is a build setting: empty or the Base64 of a minisign key file, never a built-in one.
  EXPECT_TRUE(built.pubkey.empty() || updater::parse_minisign_public_key(built.pubkey).ok());
}

TEST(AppContext, IsBuiltFromTheConstants) {
  auto ctx = build_app_context(EmbeddedUiFiles::compiled_in());
  ASSERT_TRUE(ctx) << ctx.error().what();
  EXPECT_EQ(ctx->config.product_name, "Wendlow Desktop");
  EXPECT_EQ(ctx->config.version, "0.1.25");
  EXPECT_EQ(ctx->config.identifier, "dev.wendlow.desktop");
  EXPECT_EQ(ctx->config.csp, kContentSecurityPolicy);
  ASSERT_EQ(ctx->config.windows.size(), 1u);
  EXPECT_EQ(ctx->config.windows[0].label, "main");
  EXPECT_EQ(ctx->package.name, "Wendlow Desktop");
  EXPECT_EQ(ctx->package.version, (updater::Version{0, 1, 25, {}, {}}));
  EXPECT_EQ(ctx->package.authors, "");
  EXPECT_EQ(ctx->package.description,
            "Wendlow Desktop: the menu-bar Collector that syncs local Claude/Codex transcripts");
  EXPECT_EQ(ctx->package.package_name, "wendlow-desktop");
  EXPECT_FALSE(ctx->app_icon);
  EXPECT_FALSE(ctx->tray_icon);
  EXPECT_EQ(ctx->default_window_icon.width, 32u);
  EXPECT_EQ(ctx->default_window_icon.height, 32u);
  EXPECT_EQ(ctx->default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(ctx->access_control->allowed_commands.size(), 117u);
  EXPECT_TRUE(ctx->assets->get("/index.html"));
}

TEST(AppContext, ShellConfigCarriesTheWindowPolicyFilesAndGrants) {
  auto ctx = build_app_context(EmbeddedUiFiles::compiled_in());
  ASSERT_TRUE(ctx);
  const shell::AppConfig cfg = shell_config(*ctx);
  EXPECT_EQ(cfg.product_name, "Wendlow Desktop");
  EXPECT_EQ(cfg.identifier, "dev.wendlow.desktop");
  ASSERT_EQ(cfg.windows.size(), 1u);
  EXPECT_EQ(cfg.windows[0].title, "Wendlow Desktop");
  EXPECT_EQ(cfg.content_security_policy, kContentSecurityPolicy);
  ASSERT_TRUE(cfg.assets);
  EXPECT_TRUE(cfg.assets->get("/main.js"));
  EXPECT_EQ(cfg.window_icon_size, 32);
  EXPECT_EQ(cfg.window_icon_rgba.size(), 4096u);
  ASSERT_TRUE(cfg.grant_decision);
  EXPECT_TRUE(cfg.grant_decision({"event:listen", "main", "main", true}).ok());
  auto refused = cfg.grant_decision({"window:set_size", "main", "main", true});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Command window:set_size not allowed by ACL");
}

}  // namespace
}  // namespace wendlow::desktop
