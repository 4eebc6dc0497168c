#include "wendlow/desktop/tray_menu.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "wendlow/desktop/tray_icon.hpp"
#include "wendlow/shell/fake.hpp"
#include "wendlow/shell/fake_tray.hpp"

namespace wendlow::desktop {
namespace {

using shell::MenuEntry;
using Kind = MenuEntry::Kind;

// The special characters as UTF-8 bytes, written out so that the expected texts do not share
// the code's spelling of them.
#define WHITE_CIRCLE "\xE2\x97\x8B"  // U+25CB
#define BLACK_CIRCLE "\xE2\x97\x8F"  // U+25CF
#define WARNING_SIGN "\xE2\x9A\xA0"  // U+26A0
#define MIDDLE_DOT "\xC2\xB7"        // U+00B7
#define ELLIPSIS "\xE2\x80\xA6"      // U+2026
#define EM_DASH "\xE2\x80\x94"       // U+2014

shell::AppBuilder builder() {
  shell::AppBuilder b;
  shell::WindowConfig w;
  w.label = "main";
  w.visible = false;
  b.config().windows.push_back(w);
  return b;
}

struct Fixture {
  shell::FakeApp app{builder()};
  shell::FakeTray tray{app};
  TrayMenu menu = build_tray_menu(tray).value();

  // What the six items show, in the order of TrayMenuItems, plus the update item's enabled flag
  // and the check mark.
  struct Look {
    std::string status, claude, codex, pause, update;
    bool update_enabled;
    bool checked;
    bool operator==(const Look&) const = default;
  };
  Look look() const {
    const auto e = tray.entries();
    return {e[0].text, e[2].text, e[3].text, e[8].text, e[13].text, e[13].enabled, e[10].checked};
  }
};

std::ostream& operator<<(std::ostream& os, const Fixture::Look& l) {
  return os << "[" << l.status << " | " << l.claude << " | " << l.codex << " | " << l.pause << " | "
            << l.update << " | enabled=" << l.update_enabled << " | checked=" << l.checked << "]";
}

TEST(TrayMenu, SixteenEntriesAsCreated) {
  Fixture f;
  const std::vector<MenuEntry> expected = {
      {Kind::kItem, "open_window", WHITE_CIRCLE " Not connected", true, false},
      {Kind::kSeparator, "", "", true, false},
      {Kind::kItem, "open_window", "Claude Code " MIDDLE_DOT " " EM_DASH, true, false},
      {Kind::kItem, "open_window", "Codex " MIDDLE_DOT " " EM_DASH, true, false},
      {Kind::kSeparator, "", "", true, false},
      {Kind::kItem, "open_window", "Open Wendlow" ELLIPSIS, true, false},
      {Kind::kItem, "action_reconnect", "Reconnect" ELLIPSIS, true, false},
      {Kind::kItem, "action_sync", "Sync now", true, false},
      {Kind::kItem, "action_pause", "Pause syncing", true, false},
      {Kind::kSeparator, "", "", true, false},
      {Kind::kCheck, "toggle_autostart", "Start at login", true, true},
      {Kind::kItem, "open_dashboard", "Open dashboard", true, false},
      {Kind::kItem, "open_logs", "Open logs", true, false},
      {Kind::kItem, "action_update", "Update to latest", true, false},
      {Kind::kSeparator, "", "", true, false},
      {Kind::kItem, "quit", "Quit Wendlow Desktop", true, false},
  };
  const auto entries = f.tray.entries();
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i], expected[i]) << "entry " << i << ": " << entries[i].text;
  }
  EXPECT_EQ(autostart_menu_item(), expected[10]);
}

AppSnapshot snapshot(std::optional<std::string> org, SyncStatus status, std::uint32_t claude = 0,
                     std::uint32_t codex = 0, UpdateStatus update = {}, bool autostart = false) {
  return {std::move(org), std::move(status), claude, codex, std::move(update), autostart};
}

TEST(TrayMenu, TextsFollowTheSnapshot) {
  const std::string org = "org_1";
  struct Case {
    std::string name;
    AppSnapshot snapshot;
    Fixture::Look look;
  };
  const std::string zero = "Claude Code " MIDDLE_DOT " 0 files";
  const std::string codex0 = "Codex " MIDDLE_DOT " 0 files";
  const std::vector<Case> cases = {
      {"initial",
       snapshot(std::nullopt, SyncStatus::paused()),
       {WHITE_CIRCLE " Not connected", zero, codex0, "Start syncing", "Update to latest", true,
        false}},
      {"not connected whatever the status",
       snapshot(std::nullopt, SyncStatus::watching(), 3, 4),
       {WHITE_CIRCLE " Not connected", "Claude Code " MIDDLE_DOT " 3 files",
        "Codex " MIDDLE_DOT " 4 files", "Pause syncing", "Update to latest", true, false}},
      {"paused",
       snapshot(org, SyncStatus::paused()),
       {WHITE_CIRCLE " Connected " MIDDLE_DOT " paused", zero, codex0, "Start syncing",
        "Update to latest", true, false}},
      {"watching",
       snapshot(org, SyncStatus::watching()),
       {BLACK_CIRCLE " Connected " MIDDLE_DOT " watching", zero, codex0, "Pause syncing",
        "Update to latest", true, false}},
      {"syncing",
       snapshot(org, SyncStatus::syncing()),
       {BLACK_CIRCLE " Syncing" ELLIPSIS, zero, codex0, "Pause syncing", "Update to latest", true,
        false}},
      {"error, whole message",
       snapshot(org, SyncStatus::error("no credential - sign in again")),
       {WARNING_SIGN " Error " MIDDLE_DOT " no credential - sign in again", zero, codex0,
        "Pause syncing", "Update to latest", true, false}},
      {"counts 0 and 1 keep the plural",
       snapshot(org, SyncStatus::watching(), 0, 1),
       {BLACK_CIRCLE " Connected " MIDDLE_DOT " watching", zero, "Codex " MIDDLE_DOT " 1 files",
        "Pause syncing", "Update to latest", true, false}},
      {"many files",
       snapshot(org, SyncStatus::watching(), 4294967295u, 12345),
       {BLACK_CIRCLE " Connected " MIDDLE_DOT " watching",
        "Claude Code " MIDDLE_DOT " 4294967295 files", "Codex " MIDDLE_DOT " 12345 files",
        "Pause syncing", "Update to latest", true, false}},
      {"checking",
       snapshot(org, SyncStatus::watching(), 0, 0, UpdateStatus::checking()),
       {BLACK_CIRCLE " Connected " MIDDLE_DOT " watching", zero, codex0, "Pause syncing",
        "Checking for updates" ELLIPSIS, false, false}},
      {"installing",
       snapshot(org, SyncStatus::watching(), 0, 0, UpdateStatus::installing("0.2.0")),
       {BLACK_CIRCLE " Connected " MIDDLE_DOT " watching", zero, codex0, "Pause syncing",
        "Installing 0.2.0" ELLIPSIS, false, false}},
      {"up to date",
       snapshot(org, SyncStatus::watching(), 0, 0, UpdateStatus::up_to_date("0.1.25")),
       {BLACK_CIRCLE " Connected " MIDDLE_DOT " watching", zero, codex0, "Pause syncing",
        "Up to date " MIDDLE_DOT " 0.1.25", true, false}},
      {"failed",
       snapshot(org, SyncStatus::watching(), 0, 0, UpdateStatus::failed()),
       {BLACK_CIRCLE " Connected " MIDDLE_DOT " watching", zero, codex0, "Pause syncing",
        "Update failed " MIDDLE_DOT " Retry", true, false}},
      {"autostart on",
       snapshot(org, SyncStatus::paused(), 0, 0, {}, true),
       {WHITE_CIRCLE " Connected " MIDDLE_DOT " paused", zero, codex0, "Start syncing",
        "Update to latest", true, true}},
  };
  for (const auto& c : cases) {
    Fixture f;
    apply_snapshot_to_menu(*f.menu.items, c.snapshot);
    EXPECT_EQ(f.look(), c.look) << c.name;
  }
}

TEST(TrayMenu, UpdateItemIsEnabledAgainAfterTheRun) {
  Fixture f;
  apply_snapshot_to_menu(*f.menu.items,
                         snapshot("o", SyncStatus::paused(), 0, 0, UpdateStatus::checking()));
  EXPECT_FALSE(f.look().update_enabled);
  apply_snapshot_to_menu(*f.menu.items,
                         snapshot("o", SyncStatus::paused(), 0, 0, UpdateStatus::failed()));
  EXPECT_TRUE(f.look().update_enabled);
}

TEST(TrayMenu, FailedOperationLeavesThatItemAndUpdatesTheOthers) {
  Fixture f;
  f.tray.fail_item(0);  // the status line
  apply_snapshot_to_menu(*f.menu.items, snapshot("org", SyncStatus::watching(), 7, 8, {}, true));
  const auto look = f.look();
  EXPECT_EQ(look.status, WHITE_CIRCLE " Not connected");
  EXPECT_EQ(look.claude, "Claude Code " MIDDLE_DOT " 7 files");
  EXPECT_EQ(look.codex, "Codex " MIDDLE_DOT " 8 files");
  EXPECT_TRUE(look.checked);
}

TEST(TrayMenu, SettingTheCheckMarkIsNoChoice) {
  Fixture f;
  int chosen = 0;
  ASSERT_TRUE(
      build_tray_icon(f.tray, f.menu.menu, [&](shell::App&, std::string_view) { ++chosen; }));
  for (bool on : {false, true, false}) {
    apply_snapshot_to_menu(*f.menu.items,
                           snapshot(std::nullopt, SyncStatus::paused(), 0, 0, {}, on));
    EXPECT_EQ(f.look().checked, on);
  }
  EXPECT_EQ(chosen, 0);
  EXPECT_TRUE(f.tray.choose("toggle_autostart"));
  EXPECT_EQ(chosen, 1);
}

// The refresh task on a worker thread; its item operations run on this (the main) thread.
TEST(TrayMenu, RefreshEndsInTheLastOfRapidChanges) {
  Fixture f;
  std::optional<AppStateBus> bus(new_app_state_bus());
  std::atomic<bool> ended{false};
  std::thread task([&, subscription = bus->subscribe_changes()]() mutable {
    menu_refresh_task(f.menu.items, std::move(subscription));
    ended = true;
  });
  for (std::uint32_t i = 1; i <= 10; ++i) {
    bus->modify([i](AppSnapshot& s) {
      s.org_id = "org";
      s.status = i % 2 ? SyncStatus::syncing() : SyncStatus::watching();
      s.claude_files = i;
      s.codex_files = 100 + i;
    });
  }
  const Fixture::Look last = {BLACK_CIRCLE " Connected " MIDDLE_DOT " watching",
                              "Claude Code " MIDDLE_DOT " 10 files",
                              "Codex " MIDDLE_DOT " 110 files",
                              "Pause syncing",
                              "Update to latest",
                              true,
                              false};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (f.look() != last && std::chrono::steady_clock::now() < deadline) {
    f.app.run_posted_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(f.look(), last);
  // The task ends once the bus is gone.
  bus.reset();
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    f.app.run_posted_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended);
  task.join();
}

TEST(TrayIcon, BuiltWithItsIdTooltipPictureAndMenu) {
  Fixture f;
  ASSERT_TRUE(build_tray_icon(f.tray, f.menu.menu, nullptr));
  const auto icon = f.tray.icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->id, "wendlow-tray");
  EXPECT_EQ(icon->tooltip, "Wendlow Desktop");
  EXPECT_EQ(icon->image.width, 256);
  EXPECT_EQ(icon->image.height, 256);
  EXPECT_EQ(icon->menu, f.menu.menu);
}

TEST(TrayIcon, FailuresCarryTheirTexts) {
  Fixture f;
  f.tray.fail_decode("bad chunk");
  auto decode = build_tray_icon(f.tray, f.menu.menu, nullptr);
  ASSERT_FALSE(decode);
  EXPECT_EQ(decode.error().what(), "decode tray icon: bad chunk");
  f.tray.fail_decode(std::nullopt);
  f.tray.fail_icon("no status notifier host");
  auto icon = build_tray_icon(f.tray, f.menu.menu, nullptr);
  ASSERT_FALSE(icon);
  EXPECT_EQ(icon.error().what(), "no status notifier host");

  shell::FakeTray broken(f.app);
  broken.fail_menu_entry(10);
  EXPECT_FALSE(build_tray_menu(broken));
}

// What the user reads of an error: no internal labels, no cause said twice, and a length that
// fits a menu.
TEST(TrayMenu, ErrorTextsAreShortAndReadable) {
  const std::string refused =
      "transport error: http send failed: Failed to connect to 127.0.0.1 port 44183 after 0 ms: "
      "Couldn't connect to server; kind=connect; caused by: Couldn't connect to server";
  const struct {
    const char* name;
    std::string text;
    std::size_t max;
    std::string want;
  } cases[] = {
      {"short text unchanged", "no credential - sign in again", 64,
       "no credential - sign in again"},
      {"label and repeated cause left out", "a: b; kind=timeout; caused by: b", 64, "a: b"},
      {"a new cause stays", "a: b; caused by: c", 64, "a: b; caused by: c"},
      {"cut at a word", "one two three four five six", 16, "one two three" ELLIPSIS},
      {"cut inside a long word", "abcdefghijklmnopqrstuvwxyz", 10, "abcdefghi" ELLIPSIS},
      {"never inside a character", EM_DASH EM_DASH EM_DASH EM_DASH, 3, EM_DASH EM_DASH ELLIPSIS},
      {"the refused connection", refused, 64,
       "transport error: http send failed: Failed to connect to" ELLIPSIS},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readable_error_text(c.text, c.max), c.want) << c.name;
  }
  const std::string line = status_line_text(snapshot("org_a", SyncStatus::error(refused)));
  EXPECT_EQ(line, WARNING_SIGN " Error " MIDDLE_DOT
                               " transport error: http send failed: Failed to connect to" ELLIPSIS);
  EXPECT_EQ(line.find("kind="), std::string::npos);
}

// The picture: 256 x 256, 8 bits per sample, grey with alpha, not interlaced.
TEST(TrayIcon, EmbeddedPictureIsAGreyAlphaPng) {
  const std::string_view png = tray_icon_png();
  ASSERT_EQ(png.size(), 2717u);
  auto header = shell::read_png_header(png);
  ASSERT_TRUE(header) << header.error().what();
  EXPECT_EQ(header->width, 256);
  EXPECT_EQ(header->height, 256);
  EXPECT_EQ(static_cast<unsigned char>(png[24]), 8);  // bit depth
  EXPECT_EQ(static_cast<unsigned char>(png[25]), 4);  // colour type: grey with alpha
  EXPECT_EQ(static_cast<unsigned char>(png[28]), 0);  // no interlace
}

}  // namespace
}  // namespace wendlow::desktop
