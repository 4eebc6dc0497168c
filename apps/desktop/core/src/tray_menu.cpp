#include "wendlow/desktop/tray_menu.hpp"

#include <vector>

#include "wendlow/desktop/tray_icon.hpp"

namespace wendlow::desktop {
namespace {

using shell::MenuEntry;

// Rows of the menu that the refresh rewrites.
constexpr std::size_t kStatusRow = 0;
constexpr std::size_t kClaudeRow = 2;
constexpr std::size_t kCodexRow = 3;
constexpr std::size_t kPauseRow = 8;
constexpr std::size_t kAutostartRow = 10;
constexpr std::size_t kUpdateRow = 13;

std::string id(std::string_view text) { return std::string(text); }

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte length of the first `chars` code points of valid UTF-8 `text` (all of it if shorter).
std::size_t prefix_bytes(std::string_view text, std::size_t chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < chars; ++n) {
    ++i;
    while (i < text.size() && is_continuation_byte(text[i])) ++i;
  }
  return i;
}

}  // namespace

std::string readable_error_text(std::string_view text, std::size_t max_chars) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find("; ", start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  std::string out;
  for (const std::string_view part : parts) {
    if (part.starts_with("kind=")) continue;
    constexpr std::string_view kCausedBy = "caused by: ";
    if (part.starts_with(kCausedBy) &&
        out.find(part.substr(kCausedBy.size())) != std::string::npos) {
      continue;
    }
    if (!out.empty()) out += "; ";
    out += part;
  }
  if (max_chars == 0 || prefix_bytes(out, max_chars) == out.size()) return out;
  // Room for the ellipsis; cut at the last space of the kept text when it leaves most of it.
  std::size_t cut = prefix_bytes(out, max_chars - 1);
  const std::size_t space = out.rfind(' ', cut);
  if (space != std::string::npos && space >= cut * 2 / 3) cut = space;
  while (cut > 0 && (out[cut - 1] == ' ' || out[cut - 1] == ':' || out[cut - 1] == ';')) --cut;
  out.resize(cut);
  return out + "\u2026";
}

MenuEntry autostart_menu_item() {
  return MenuEntry::check(id(kMenuAutostart), "Start at login", true);
}

std::vector<MenuEntry> tray_menu_entries() {
  return {
      MenuEntry::item(id(kMenuOpenWindow), "\u25CB Not connected"),
      MenuEntry::separator(),
      MenuEntry::item(id(kMenuOpenWindow), "Claude Code \u00B7 \u2014"),
      MenuEntry::item(id(kMenuOpenWindow), "Codex \u00B7 \u2014"),
      MenuEntry::separator(),
      MenuEntry::item(id(kMenuOpenWindow), "Open Wendlow\u2026"),
      MenuEntry::item(id(kMenuReconnect), "Reconnect\u2026"),
      MenuEntry::item(id(kMenuSync), "Sync now"),
      MenuEntry::item(id(kMenuPause), "Pause syncing"),
      MenuEntry::separator(),
      autostart_menu_item(),
      MenuEntry::item(id(kMenuDashboard), "Open dashboard"),
      MenuEntry::item(id(kMenuLogs), "Open logs"),
      MenuEntry::item(id(kMenuUpdate), "Update to latest"),
      MenuEntry::separator(),
      MenuEntry::item(id(kMenuQuit), "Quit Wendlow Desktop"),
  };
}

Result<TrayMenu> build_tray_menu(shell::Tray& tray) {
  auto menu = tray.build_menu(tray_menu_entries());
  if (!menu) return std::move(menu).error();
  auto items = std::make_shared<TrayMenuItems>();
  items->status_line = (*menu)->item(kStatusRow);
  items->claude_line = (*menu)->item(kClaudeRow);
  items->codex_line = (*menu)->item(kCodexRow);
  items->pause_item = (*menu)->item(kPauseRow);
  items->update_item = (*menu)->item(kUpdateRow);
  items->autostart_item = (*menu)->item(kAutostartRow);
  for (const auto* item : {&items->status_line, &items->claude_line, &items->codex_line,
                           &items->pause_item, &items->update_item, &items->autostart_item}) {
    if (!*item) return Error("tray menu is missing an item");
  }
  return TrayMenu{std::move(*menu), std::move(items)};
}

Status build_tray_icon(shell::Tray& tray, std::shared_ptr<shell::TrayMenu> menu,
                       shell::TrayMenuHandler on_menu_event) {
  auto image = tray.decode_image(tray_icon_png());
  if (!image) return Error("decode tray icon: " + image.error().what());
  return tray.create_icon({id(kTrayIconId), std::move(*image), id(kTrayTooltip), std::move(menu),
                           std::move(on_menu_event)});
}

std::string status_line_text(const AppSnapshot& snapshot) {
  if (!snapshot.org_id) return "\u25CB Not connected";
  switch (snapshot.status.kind) {
    case SyncStatus::Kind::kPaused:
      return "\u25CB Connected \u00B7 paused";
    case SyncStatus::Kind::kWatching:
      return "\u25CF Connected \u00B7 watching";
    case SyncStatus::Kind::kSyncing:
      return "\u25CF Syncing\u2026";
    case SyncStatus::Kind::kError:
      return "\u26A0 Error \u00B7 " +
             readable_error_text(snapshot.status.message, kStatusErrorChars);
  }
  return "\u25CB Not connected";
}

std::string update_item_text(const UpdateStatus& update) {
  switch (update.kind) {
    case UpdateStatus::Kind::kIdle:
      return "Update to latest";
    case UpdateStatus::Kind::kChecking:
      return "Checking for updates\u2026";
    case UpdateStatus::Kind::kInstalling:
      return "Installing " + update.version + "\u2026";
    case UpdateStatus::Kind::kUpToDate:
      return "Up to date \u00B7 " + update.version;
    case UpdateStatus::Kind::kFailed:
      return "Update failed \u00B7 Retry";
  }
  return "Update to latest";
}

void apply_snapshot_to_menu(const TrayMenuItems& items, const AppSnapshot& snapshot) {
  // Every step is made whatever became of the ones before it; failures are not reported.
  (void)items.status_line->set_text(status_line_text(snapshot));
  (void)items.claude_line->set_text("Claude Code \u00B7 " + std::to_string(snapshot.claude_files) +
                                    " files");
  (void)items.codex_line->set_text("Codex \u00B7 " + std::to_string(snapshot.codex_files) +
                                   " files");
  (void)items.pause_item->set_text(
      snapshot.status.kind == SyncStatus::Kind::kPaused ? "Start syncing" : "Pause syncing");
  (void)items.autostart_item->set_checked(snapshot.autostart);
  (void)items.update_item->set_text(update_item_text(snapshot.update));
  const bool busy = snapshot.update.kind == UpdateStatus::Kind::kChecking ||
                    snapshot.update.kind == UpdateStatus::Kind::kInstalling;
  (void)items.update_item->set_enabled(!busy);
}

void menu_refresh_task(std::shared_ptr<const TrayMenuItems> items,
                       ChangeSubscription subscription) {
  // The snapshot is copied (the bus's lock released) before any item is touched, since every
  // item operation waits for the main thread, which takes the bus's locks itself.
  apply_snapshot_to_menu(*items, subscription.take_newest());
  while (subscription.wait_for_change() == ChangeSubscription::Wait::kChanged) {
    apply_snapshot_to_menu(*items, subscription.take_newest());
  }
}

}  // namespace wendlow::desktop
