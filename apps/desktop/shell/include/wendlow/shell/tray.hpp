#pragma once
// The tray icon with its menu, as the program codes against it. A backend (AppIndicator here, a
// fake for tests) offers a `Tray`; the program registers it as managed state before the event
// loop starts, and the setup hook builds the menu and the icon from it on the main thread.
//
// Menu item handles are cheap to copy and may be used from any thread: every operation is carried
// out on the main thread, and a call from another thread waits for it. Changing an item from the
// program never counts as the user choosing it: only a choice in the menu reaches the handler.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wendlow/platform/error.hpp"

namespace wendlow::shell {

class App;

// One entry of a menu as it is created: a plain item, a check item or a separator (no id, never
// chosen). No entry has a keyboard accelerator.
struct MenuEntry {
  enum class Kind { kItem, kCheck, kSeparator };
  Kind kind = Kind::kItem;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;  // check items only

  static MenuEntry item(std::string id, std::string text) {
    return {Kind::kItem, std::move(id), std::move(text), true, false};
  }
  static MenuEntry check(std::string id, std::string text, bool checked) {
    return {Kind::kCheck, std::move(id), std::move(text), true, checked};
  }
  static MenuEntry separator() { return {Kind::kSeparator, {}, {}, true, false}; }
  bool operator==(const MenuEntry&) const = default;
};

// A live item of a built menu. Each call fails when the main thread no longer takes work or the
// toolkit refuses the change; the item then keeps what it showed.
class MenuItem {
 public:
  virtual ~MenuItem() = default;
  virtual const std::string& id() const = 0;
  virtual Status set_text(std::string_view text) = 0;
  virtual Status set_enabled(bool enabled) = 0;
  // Check items only; a plain item fails.
  virtual Status set_checked(bool checked) = 0;
};

// A built menu; its structure never changes.
class TrayMenu {
 public:
  virtual ~TrayMenu() = default;
  virtual std::size_t size() const = 0;
  // The item of entry `index`; nullptr for a separator or an index past the end.
  virtual std::shared_ptr<MenuItem> item(std::size_t index) const = 0;
};

// A decoded icon picture: its size and the PNG it was decoded from.
struct TrayImage {
  int width = 0;
  int height = 0;
  std::string png;
};

// Called on the main thread with the id of the chosen entry.
using TrayMenuHandler = std::function<void(App& app, std::string_view id)>;

struct TrayIconSpec {
  std::string id;
  TrayImage image;
  std::string tooltip;
  std::shared_ptr<TrayMenu> menu;
  TrayMenuHandler on_menu_event;
};

// The shell's tray facility. Building is for the main thread.
class Tray {
 public:
  virtual ~Tray() = default;
  // Creates the entries, in order, and the menu holding them.
  virtual Result<std::shared_ptr<TrayMenu>> build_menu(const std::vector<MenuEntry>& entries) = 0;
  // Decodes a PNG picture; the error is the decoder's text.
  virtual Result<TrayImage> decode_image(std::string_view png) = 0;
  // Shows the icon with its menu; the shell keeps it for the life of the process.
  virtual Status create_icon(TrayIconSpec spec) = 0;
};

// The size in the header of a PNG picture, without decoding the samples; the error says what is
// wrong with the header.
Result<TrayImage> read_png_header(std::string_view png);

}  // namespace wendlow::shell
