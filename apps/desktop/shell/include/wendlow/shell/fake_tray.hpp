#pragma once
// The fake tray for tests: it keeps the built menu's entries as plain values, carries out every
// item operation on the application's main thread (through App::post_and_wait, so a test's main
// thread runs them with FakeApp::run_posted), and lets a test choose entries as a user would.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wendlow/shell/fake.hpp"
#include "wendlow/shell/tray.hpp"

namespace wendlow::shell {

class FakeTray : public Tray {
 public:
  explicit FakeTray(FakeApp& app) : app_(app) {}

  // Failures to make, for tests of the callers' error paths: building the menu fails at the
  // entry with that index; decoding and creating the icon fail with the given text.
  void fail_menu_entry(std::optional<std::size_t> index) { fail_entry_ = index; }
  void fail_decode(std::optional<std::string> text) { fail_decode_ = std::move(text); }
  void fail_icon(std::optional<std::string> text) { fail_icon_ = std::move(text); }
  // Makes every operation on the item at `index` fail from now on.
  void fail_item(std::size_t index);

  // The menu as it looks now (empty before build_menu).
  std::vector<MenuEntry> entries() const;
  // The icon as created; none before create_icon.
  std::optional<TrayIconSpec> icon() const;
  // How many item operations (text, enabled, checked) were carried out.
  std::size_t operations() const;

  // From now on every item operation fails without reaching the application; waits (running
  // the posted calls) for those already on their way. Call on the main thread before the
  // application goes away while other threads may still hold items.
  void shut_down();

  // Chooses the first entry with `id` as a user would: the icon's handler runs on the calling
  // thread (the test's main thread). False when no icon exists or no entry has that id.
  bool choose(std::string_view id);

  // Tray
  Result<std::shared_ptr<TrayMenu>> build_menu(const std::vector<MenuEntry>& entries) override;
  Result<TrayImage> decode_image(std::string_view png) override;
  Status create_icon(TrayIconSpec spec) override;

 private:
  friend class FakeMenuItem;
  Status change(std::size_t index, const std::function<Status(MenuEntry&)>& edit);

  FakeApp& app_;
  mutable std::mutex mutex_;
  std::vector<MenuEntry> entries_;
  std::vector<bool> failing_;
  std::optional<TrayIconSpec> icon_;
  std::size_t operations_ = 0;
  bool shut_down_ = false;
  std::size_t in_flight_ = 0;
  std::optional<std::size_t> fail_entry_;
  std::optional<std::string> fail_decode_;
  std::optional<std::string> fail_icon_;
};

}  // namespace wendlow::shell
