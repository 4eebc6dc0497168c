#include "wendlow/shell/fake_tray.hpp"

namespace wendlow::shell {

class FakeMenuItem final : public MenuItem {
 public:
  FakeMenuItem(FakeTray& tray, std::size_t index, std::string id)
      : tray_(tray), index_(index), id_(std::move(id)) {}
  const std::string& id() const override { return id_; }
  Status set_text(std::string_view text) override {
    return tray_.change(index_, [text](MenuEntry& e) -> Status {
      e.text = std::string(text);
      return {};
    });
  }
  Status set_enabled(bool enabled) override {
    return tray_.change(index_, [enabled](MenuEntry& e) -> Status {
      e.enabled = enabled;
      return {};
    });
  }
  Status set_checked(bool checked) override {
    return tray_.change(index_, [checked](MenuEntry& e) -> Status {
      if (e.kind != MenuEntry::Kind::kCheck) return Error("not a check item");
      e.checked = checked;
      return {};
    });
  }

 private:
  FakeTray& tray_;
  std::size_t index_;
  std::string id_;
};

namespace {

class FakeMenu final : public TrayMenu {
 public:
  explicit FakeMenu(std::vector<std::shared_ptr<MenuItem>> items) : items_(std::move(items)) {}
  std::size_t size() const override { return items_.size(); }
  std::shared_ptr<MenuItem> item(std::size_t index) const override {
    return index < items_.size() ? items_[index] : nullptr;
  }

 private:
  std::vector<std::shared_ptr<MenuItem>> items_;
};

}  // namespace

void FakeTray::fail_item(std::size_t index) {
  std::lock_guard lock(mutex_);
  if (index < failing_.size()) failing_[index] = true;
}

std::vector<MenuEntry> FakeTray::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::optional<TrayIconSpec> FakeTray::icon() const {
  std::lock_guard lock(mutex_);
  return icon_;
}

std::size_t FakeTray::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

bool FakeTray::choose(std::string_view id) {
  TrayMenuHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (!icon_) return false;
    bool found = false;
    for (const auto& e : entries_)
      found = found || (e.kind != MenuEntry::Kind::kSeparator && e.id == id);
    if (!found) return false;
    handler = icon_->on_menu_event;
  }
  if (handler) handler(app_, id);
  return true;
}

Result<std::shared_ptr<TrayMenu>> FakeTray::build_menu(const std::vector<MenuEntry>& entries) {
  std::vector<std::shared_ptr<MenuItem>> items;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (fail_entry_ == i) return Error("cannot create menu entry " + std::to_string(i));
    items.push_back(entries[i].kind == MenuEntry::Kind::kSeparator
                        ? nullptr
                        : std::make_shared<FakeMenuItem>(*this, i, entries[i].id));
  }
  std::lock_guard lock(mutex_);
  entries_ = entries;
  failing_.assign(entries.size(), false);
  return std::shared_ptr<TrayMenu>(std::make_shared<FakeMenu>(std::move(items)));
}

Result<TrayImage> FakeTray::decode_image(std::string_view png) {
  if (fail_decode_) return Error(*fail_decode_);
  return read_png_header(png);
}

Status FakeTray::create_icon(TrayIconSpec spec) {
  if (fail_icon_) return Error(*fail_icon_);
  std::lock_guard lock(mutex_);
  icon_ = std::move(spec);
  return {};
}

void FakeTray::shut_down() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      shut_down_ = true;
      if (in_flight_ == 0) return;
    }
    app_.run_posted_for(std::chrono::milliseconds(1));
  }
}

Status FakeTray::change(std::size_t index, const std::function<Status(MenuEntry&)>& edit) {
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return Error("the tray is gone");
    ++in_flight_;
  }
  Status result;
  auto posted = app_.post_and_wait([&] {
    std::lock_guard lock(mutex_);
    if (index >= entries_.size() || failing_[index]) {
      result = Error("menu item cannot be changed");
      return;
    }
    MenuEntry changed = entries_[index];
    result = edit(changed);
    if (!result) return;
    entries_[index] = std::move(changed);
    ++operations_;
  });
  {
    std::lock_guard lock(mutex_);
    --in_flight_;
  }
  if (!posted) return posted;
  return result;
}

}  // namespace wendlow::shell
