#include "wendlow/desktop/tray_actions.hpp"

#include <gtest/gtest.h>

#include "tray_fixture.hpp"
#include "wendlow/desktop/app_config.hpp"
#include "wendlow/desktop/connector.hpp"
#include "wendlow/desktop/settings.hpp"
#include "wendlow/desktop/update.hpp"
#include "wendlow/platform/files.hpp"

namespace wendlow::desktop {
namespace {

using testing::TrayApp;
using Fields = std::vector<std::pair<std::string, LogValue>>;

struct TrayActions : ::testing::Test {
  TrayActions() { EXPECT_TRUE(t.setup()); }

  void choose(std::string_view id) { ASSERT_TRUE(t.tray->choose(id)) << id; }
  std::vector<LogEvent> tray_logs() { return t.logs(kTrayTarget); }
  // The engine's saved choice to sync, once it has written it.
  std::optional<std::string> settings() {
    auto content = platform::read_file_if_exists(t.config_dir.path() / "dev.wendlow.desktop" /
                                                 "settings.json");
    return content ? *content : std::nullopt;
  }
  bool syncing_saved(bool on) {
    auto s = settings();
    if (!s) return false;
    auto parsed = parse_settings(*s);
    return parsed && parsed->syncing == on;
  }
  void set_status(SyncStatus status) {
    t.bus()->modify([&](AppSnapshot& s) { s.status = status; });
  }

  TrayApp t;
};

TEST_F(TrayActions, QuitEndsWithCodeZero) {
  choose("quit");
  t.app->run_posted();
  EXPECT_EQ(t.app->exit_code(), 0);
}

TEST_F(TrayActions, EveryOpenWindowEntryShowsAndFocusesTheWindow) {
  auto* window = t.app->fake_window("main");
  ASSERT_TRUE(window->hide());
  const int shows = window->show_calls();
  on_tray_menu_event(*t.app, "open_window");
  EXPECT_TRUE(window->is_visible());
  EXPECT_TRUE(window->focused());
  EXPECT_EQ(window->show_calls(), shows + 1);
  // Failures are ignored; the focus is asked for all the same, and nothing is logged.
  window->fail_calls(true);
  const int focuses = window->focus_calls();
  on_tray_menu_event(*t.app, "open_window");
  EXPECT_EQ(window->focus_calls(), focuses + 1);
  EXPECT_TRUE(tray_logs().empty());
}

TEST(TrayActionsWithoutWindow, OpenWindowDoesNothingWhenTheWindowIsGone) {
  TrayApp t;
  ASSERT_TRUE(t.start_hook([&](shell::App& app) { return setup_app(app, t.options()); }));
  shell::FakeApp bare(shell::AppBuilder{});
  ASSERT_TRUE(bare.start());
  on_tray_menu_event(bare, "open_window");
  EXPECT_TRUE(t.logs(kTrayTarget).empty());
}

TEST_F(TrayActions, UnknownIdIsOnlyADebugEvent) {
  on_tray_menu_event(*t.app, "open_windows");
  const auto logs = tray_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].level, LogLevel::kDebug);
  EXPECT_EQ(logs[0].message, "unhandled menu event");
  EXPECT_EQ(logs[0].fields, (Fields{{"menu_id", LogValue("open_windows")}}));
}

TEST_F(TrayActions, PauseWhileWatchingQueuesPauseWithoutSignIn) {
  for (const auto& status :
       {SyncStatus::watching(), SyncStatus::syncing(), SyncStatus::error("x")}) {
    set_status(status);
    choose("action_pause");
    EXPECT_TRUE(t.pump_until([&] { return t.bus()->snapshot().status == SyncStatus::paused(); }));
    EXPECT_TRUE(t.pump_until([&] { return syncing_saved(false); }));
  }
  EXPECT_EQ(t.sign_ins, 0);
}

TEST_F(TrayActions, StartWhilePausedSignsInFirstWhenNotConnected) {
  choose("action_pause");  // the status is Paused at start
  EXPECT_TRUE(t.pump_until([&] { return syncing_saved(true); }));
  EXPECT_EQ(t.sign_ins, 1);
  EXPECT_TRUE(is_connected());
  EXPECT_TRUE(t.pump_until([&] { return t.cycles == 1; }));
}

TEST_F(TrayActions, SyncNowWhileConnectedQueuesWithoutSignIn) {
  t.write_connection("org_1");
  choose("action_sync");
  EXPECT_TRUE(t.pump_until([&] { return syncing_saved(true); }));
  EXPECT_TRUE(t.pump_until([&] { return t.cycles == 1; }));
  EXPECT_EQ(t.sign_ins, 0);
}

TEST_F(TrayActions, SyncNowDuringAnotherSignInLogsAndQueuesNothing) {
  t.hold_sign_in = true;
  choose("action_reconnect");  // holds the sign-in lock until released
  ASSERT_TRUE(t.pump_until([&] { return t.sign_ins == 1; }));
  choose("action_sync");
  EXPECT_TRUE(t.pump_until([&] { return t.logged("tray connect failed"); }));
  t.release_sign_in();
  EXPECT_TRUE(t.pump_until([&] { return t.bus()->snapshot().org_id == "org_signed"; }));
  for (const auto& e : tray_logs()) {
    if (e.message == "tray connect failed") {
      EXPECT_EQ(e.level, LogLevel::kError);
      EXPECT_EQ(e.fields, (Fields{{"error", LogValue("a sign-in is already in progress")}}));
    }
  }
  EXPECT_FALSE(settings().has_value()) << *settings();
}

TEST_F(TrayActions, ReconnectSignsInEvenWhenConnectedAndStartsNothing) {
  t.write_connection("org_1");
  choose("action_reconnect");
  EXPECT_TRUE(t.pump_until([&] { return t.bus()->snapshot().org_id == "org_signed"; }));
  EXPECT_EQ(t.sign_ins, 1);
  EXPECT_EQ(t.bus()->snapshot().status, SyncStatus::paused());
  EXPECT_FALSE(settings().has_value());
}

TEST_F(TrayActions, FailedSignInsAreLogged) {
  t.fail_sign_in = "login timed out after 300s";
  choose("action_reconnect");
  EXPECT_TRUE(t.pump_until([&] { return t.logged("tray reconnect failed"); }));
  choose("action_sync");
  EXPECT_TRUE(t.pump_until([&] { return t.logged("tray connect failed"); }));
  for (const auto& e : tray_logs()) {
    EXPECT_EQ(e.fields, (Fields{{"error", LogValue("login timed out after 300s")}})) << *e.message;
  }
}

TEST_F(TrayActions, StartAtLoginToggles) {
  t.autostart->enabled = true;
  refresh_autostart_state(*t.app);
  choose("toggle_autostart");
  EXPECT_FALSE(t.autostart->enabled);
  EXPECT_FALSE(t.bus()->snapshot().autostart);
  auto logs = tray_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].level, LogLevel::kInfo);
  EXPECT_EQ(logs[0].message, "autostart toggled");
  EXPECT_EQ(logs[0].fields, (Fields{{"enabled", LogValue(false)}}));
  EXPECT_TRUE(t.pump_until([&] { return !t.tray->entries()[10].checked; }));
}

TEST_F(TrayActions, FailedToggleLeavesTheMarkAtTheStateReadAfterwards) {
  t.autostart->fail_change = "read-only folder";
  choose("toggle_autostart");
  auto logs = tray_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].level, LogLevel::kError);
  EXPECT_EQ(logs[0].message, "autostart: toggle failed");
  EXPECT_EQ(logs[0].fields,
            (Fields{{"error", LogValue("read-only folder")}, {"target", LogValue(true)}}));
  EXPECT_FALSE(t.bus()->snapshot().autostart);
}

TEST_F(TrayActions, UnreadableStartAtLoginIsLoggedTwice) {
  t.autostart->fail_read = "broken entry";
  choose("toggle_autostart");
  auto logs = tray_logs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].message, "autostart: failed to read state before toggle");
  EXPECT_EQ(logs[1].message, "autostart: failed to read state");
  for (const auto& e : logs) {
    EXPECT_EQ(e.level, LogLevel::kError);
    EXPECT_EQ(e.fields, (Fields{{"error", LogValue("broken entry")}}));
  }
  EXPECT_EQ(t.autostart->changes, 0);
}

TEST(TrayDashboard, UrlFromTheEnvironmentOrBuiltIn) {
  struct Case {
    std::optional<std::string> env;
    std::string opened;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::string(kDashboardUrl)},
      {"  \t ", std::string(kDashboardUrl)},
      {"https://dash.example.test/app ", "https://dash.example.test/app "},
  };
  for (const auto& c : cases) {
    TrayApp t(c.env ? std::optional<std::string_view>(*c.env) : std::nullopt);
    ASSERT_TRUE(t.setup());
    ASSERT_TRUE(t.tray->choose("open_dashboard"));
    EXPECT_EQ(t.opener->opened, std::vector<std::string>{c.opened});
  }
}

TEST_F(TrayActions, FailingToOpenTheDashboardIsLogged) {
  t.opener->fail = "no browser";
  choose("open_dashboard");
  auto logs = tray_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].message, "failed to open dashboard");
  EXPECT_EQ(logs[0].fields, (Fields{{"error", LogValue("no browser")}}));
}

TEST_F(TrayActions, OpenLogsOpensTheLogsFolder) {
  choose("open_logs");
  const auto folder = t.config_dir.path() / "dev.wendlow.desktop" / "logs";
  EXPECT_EQ(t.opener->opened, std::vector<std::string>{folder.string()});
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  t.opener->fail = "no file manager";
  choose("open_logs");
  auto logs = tray_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].message, "failed to open logs");
  EXPECT_EQ(logs[0].fields, (Fields{{"error", LogValue("no file manager")}}));
}

TEST_F(TrayActions, OpenLogsWithABlockedFolderLogsAndOpensNothing) {
  const auto folder = t.config_dir.path() / "dev.wendlow.desktop" / "logs";
  std::filesystem::remove_all(folder);
  std::ofstream(folder) << "file";
  choose("open_logs");
  EXPECT_TRUE(t.opener->opened.empty());
  auto logs = tray_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].level, LogLevel::kError);
  EXPECT_EQ(logs[0].message, "failed to resolve logs dir");
}

TEST_F(TrayActions, SecondUpdateFailsAtOnce) {
  ASSERT_TRUE(t.app->state<UpdateState>()->try_acquire());
  choose("action_update");
  EXPECT_TRUE(t.pump_until([&] { return t.logged("tray update failed"); }));
  for (const auto& e : tray_logs()) {
    EXPECT_EQ(e.level, LogLevel::kError);
    EXPECT_EQ(e.fields, (Fields{{"error", LogValue("An update is already running.")}}));
  }
  t.app->state<UpdateState>()->release();
}

}  // namespace
}  // namespace wendlow::desktop
