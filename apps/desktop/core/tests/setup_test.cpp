#include "wendlow/desktop/setup.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tray_fixture.hpp"
#include "wendlow/desktop/connector.hpp"
#include "wendlow/desktop/error_ring.hpp"
#include "wendlow/desktop/update.hpp"

namespace wendlow::desktop {
namespace {

using testing::TrayApp;

TEST(Setup, RegistersTheStateBuildsTheTrayAndShowsTheWindowWhenNotConnected) {
  TrayApp t;
  t.autostart->enabled = true;
  ASSERT_TRUE(t.setup());
  EXPECT_NE(t.app->state<ErrorRing>(), nullptr);
  EXPECT_NE(t.app->state<AppStateBus>(), nullptr);
  EXPECT_NE(t.app->state<EngineHandle>(), nullptr);
  EXPECT_NE(t.app->state<Connector>(), nullptr);
  EXPECT_NE(t.app->state<UpdateState>(), nullptr);
  EXPECT_TRUE(t.bus()->snapshot().autostart);

  ASSERT_EQ(t.tray->entries().size(), 16u);
  ASSERT_TRUE(t.tray->icon());
  EXPECT_EQ(t.tray->icon()->id, "wendlow-tray");
  EXPECT_EQ(t.tray->icon()->tooltip, "Wendlow Desktop");

  auto* window = t.app->fake_window("main");
  EXPECT_TRUE(window->is_visible());
  EXPECT_TRUE(window->focused());

  // The refresh task sets the real check mark soon after.
  EXPECT_TRUE(
      t.pump_until([&] { return t.tray->entries()[2].text == "Claude Code \xC2\xB7 0 files"; }));
  EXPECT_TRUE(t.tray->entries()[10].checked);
  const auto setup_logs = t.logs(kSetupTarget);
  ASSERT_FALSE(setup_logs.empty());
  EXPECT_EQ(setup_logs.back().message, "wendlow desktop tray initialised");
  EXPECT_EQ(setup_logs.back().level, LogLevel::kInfo);
  EXPECT_TRUE(setup_logs.back().fields.empty());
  // Setting the check mark from the state never toggled start at login.
  EXPECT_EQ(t.autostart->changes, 0);
}

TEST(Setup, ConnectedMachineStartsWithTheTrayAlone) {
  TrayApp t;
  t.write_connection("org_1");
  ASSERT_TRUE(t.setup());
  EXPECT_FALSE(t.app->fake_window("main")->is_visible());
  EXPECT_EQ(t.app->fake_window("main")->show_calls(), 0);
}

TEST(Setup, UnreadableConnectionCountsAsNotConnected) {
  TrayApp t;
  std::ofstream(t.state_dir.path() / "connection.json") << "{not json";
  ASSERT_TRUE(t.setup());
  EXPECT_TRUE(t.app->fake_window("main")->is_visible());
}

TEST(Setup, FailingWindowCallsAreIgnored) {
  TrayApp t;
  ASSERT_TRUE(t.start_hook([&](shell::App& app) {
    t.app->fake_window("main")->fail_calls(true);
    return setup_app(app, t.options());
  }));
  EXPECT_EQ(t.app->fake_window("main")->show_calls(), 1);
  EXPECT_EQ(t.app->fake_window("main")->focus_calls(), 1);
}

TEST(Setup, UnreadableStartAtLoginIsLoggedAndLeftOff) {
  TrayApp t;
  t.autostart->fail_read = "no autostart folder";
  ASSERT_TRUE(t.setup());
  EXPECT_FALSE(t.bus()->snapshot().autostart);
  const auto logs = t.logs(kSetupTarget);
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs[0].level, LogLevel::kWarn);
  EXPECT_EQ(logs[0].message, "failed to read autostart state");
  EXPECT_EQ(logs[0].fields, (decltype(logs[0].fields){{"error", LogValue("no autostart folder")}}));
}

// A file named "logs" where the logs folder belongs: one standard-error line, no logging at all
// (so the ring stays empty), and the application still starts.
TEST(Setup, BlockedLogsFolderTurnsLoggingOff) {
  TrayApp t;
  const auto data_dir = t.config_dir.path() / "dev.wendlow.desktop";
  std::filesystem::create_directories(data_dir);
  std::ofstream(data_dir / "logs") << "not a folder";
  auto options = t.options();
  options.logging.install = {};           // the real installation, which must not happen
  t.autostart->fail_read = "unreadable";  // a WARN that would reach the ring
  ASSERT_TRUE(t.start_with(std::move(options)));
  ASSERT_EQ(t.stderr_lines.size(), 1u);
  EXPECT_EQ(t.stderr_lines[0].rfind("failed to resolve logs dir: ", 0), 0u) << t.stderr_lines[0];
  EXPECT_TRUE(t.tray->icon());
  EXPECT_EQ(t.app->state<ErrorRing>()->size(), 0u);
}

TEST(Setup, FatalFailuresEndTheStart) {
  struct Case {
    std::string name;
    std::function<void(TrayApp&, SetupOptions&)> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"application data folder",
       [](TrayApp&, SetupOptions& o) {
         o.resolve_app_data_dir = [] {
           return AppDataResult<std::filesystem::path>(AppDataError::message("unknown path"));
         };
       },
       "unknown path"},
      {"menu entry", [](TrayApp& t, SetupOptions&) { t.tray->fail_menu_entry(10); },
       "cannot create menu entry 10"},
      {"icon picture", [](TrayApp& t, SetupOptions&) { t.tray->fail_decode("bad PNG"); },
       "decode tray icon: bad PNG"},
      {"icon", [](TrayApp& t, SetupOptions&) { t.tray->fail_icon("no tray host"); },
       "no tray host"},
  };
  for (const auto& c : cases) {
    TrayApp t;
    auto status = t.start_hook([&](shell::App& app) {
      auto options = t.options();
      c.arrange(t, options);
      return setup_app(app, options);
    });
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().what(), c.error) << c.name;
    EXPECT_FALSE(t.logged("wendlow desktop tray initialised")) << c.name;
    EXPECT_FALSE(t.app->fake_window("main")->is_visible()) << c.name;
  }
  // Without a data folder the start ends before the tray exists.
  TrayApp t;
  auto options = t.options();
  options.resolve_app_data_dir = [] {
    return AppDataResult<std::filesystem::path>(AppDataError::message("unknown path"));
  };
  ASSERT_FALSE(t.start_with(options));
  EXPECT_TRUE(t.tray->entries().empty());
  EXPECT_FALSE(t.tray->icon());
}

}  // namespace
}  // namespace wendlow::desktop
