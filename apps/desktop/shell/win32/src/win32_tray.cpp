#include "wendlow/shell/win32_tray.hpp"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <string>
#include <vector>

#include "win32_text.hpp"

namespace wendlow::shell {
namespace {

using win32::widen;

constexpr UINT kIconId = 1;

// A menu text with "&" kept as itself (a lone "&" would mark the next letter as a shortcut).
std::wstring menu_text(std::string_view text) {
  std::wstring out;
  for (const wchar_t c : widen(text)) {
    out += c;
    if (c == L'&') out += L'&';
  }
  return out;
}

// The popup menu: every change of it runs on the main thread; whoever holds it last destroys it.
struct MenuHandle {
  HMENU menu = nullptr;
  ~MenuHandle() {
    if (menu != nullptr) DestroyMenu(menu);
  }
};

class Win32MenuItem final : public MenuItem {
 public:
  Win32MenuItem(App& app, std::shared_ptr<MenuHandle> menu, UINT command, std::string id,
                bool check)
      : app_(app), menu_(std::move(menu)), command_(command), id_(std::move(id)), check_(check) {}
  const std::string& id() const override { return id_; }
  Status set_text(std::string_view text) override {
    std::wstring wide = menu_text(text);
    return run([this, wide = std::move(wide)]() -> Status {
      MENUITEMINFOW info{};
      info.cbSize = sizeof info;
      info.fMask = MIIM_STRING;
      info.dwTypeData = const_cast<wchar_t*>(wide.c_str());
      if (!SetMenuItemInfoW(menu_->menu, command_, FALSE, &info)) {
        return win32::os_error("change the text of the tray menu entry " + id_, GetLastError());
      }
      return {};
    });
  }
  Status set_enabled(bool enabled) override {
    return run([this, enabled]() -> Status {
      if (EnableMenuItem(menu_->menu, command_,
                         MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED)) ==
          static_cast<BOOL>(-1)) {
        return Error("the tray menu entry " + id_ + " is gone");
      }
      return {};
    });
  }
  Status set_checked(bool checked) override {
    if (!check_) return Error("not a check item");
    return run([this, checked]() -> Status {
      if (CheckMenuItem(menu_->menu, command_,
                        MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED)) ==
          static_cast<DWORD>(-1)) {
        return Error("the tray menu entry " + id_ + " is gone");
      }
      return {};
    });
  }

 private:
  Status run(std::function<Status()> change) {
    Status result;
    if (Status posted = app_.post_and_wait([&] { result = change(); }); !posted.ok()) {
      return posted;
    }
    return result;
  }

  App& app_;
  std::shared_ptr<MenuHandle> menu_;
  UINT command_;
  std::string id_;
  bool check_;
};

class Win32TrayMenu final : public TrayMenu {
 public:
  Win32TrayMenu(std::shared_ptr<MenuHandle> menu, std::vector<std::string> ids,
                std::vector<std::shared_ptr<MenuItem>> items)
      : menu_(std::move(menu)), ids_(std::move(ids)), items_(std::move(items)) {}
  std::size_t size() const override { return items_.size(); }
  std::shared_ptr<MenuItem> item(std::size_t index) const override {
    return index < items_.size() ? items_[index] : nullptr;
  }
  HMENU handle() const { return menu_->menu; }
  // The id of the entry a command id names; none for a separator or an unknown command.
  const std::string* id_of(UINT command) const {
    if (command < kFirstMenuCommand) return nullptr;
    const std::size_t index = command - kFirstMenuCommand;
    if (index >= ids_.size() || items_[index] == nullptr) return nullptr;
    return &ids_[index];
  }

 private:
  std::shared_ptr<MenuHandle> menu_;
  std::vector<std::string> ids_;
  std::vector<std::shared_ptr<MenuItem>> items_;
};

class Win32Tray final : public Tray {
 public:
  explicit Win32Tray(App& app) : app_(app) {}
  ~Win32Tray() override {
    release_icon();
    if (window_ != nullptr) DestroyWindow(window_);
  }

  Result<std::shared_ptr<TrayMenu>> build_menu(const std::vector<MenuEntry>& entries) override {
    auto menu = std::make_shared<MenuHandle>();
    menu->menu = CreatePopupMenu();
    if (menu->menu == nullptr) return win32::os_error("create the tray menu", GetLastError());
    std::vector<std::string> ids;
    std::vector<std::shared_ptr<MenuItem>> items;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const MenuEntry& entry = entries[i];
      const UINT command = kFirstMenuCommand + static_cast<UINT>(i);
      BOOL added = FALSE;
      if (entry.kind == MenuEntry::Kind::kSeparator) {
        added = AppendMenuW(menu->menu, MF_SEPARATOR, 0, nullptr);
      } else {
        UINT flags = MF_STRING | (entry.enabled ? MF_ENABLED : MF_GRAYED);
        if (entry.kind == MenuEntry::Kind::kCheck && entry.checked) flags |= MF_CHECKED;
        added = AppendMenuW(menu->menu, flags, command, menu_text(entry.text).c_str());
      }
      if (!added) {
        return win32::os_error("create the tray menu entry \"" + entry.text + "\"", GetLastError());
      }
      ids.push_back(entry.id);
      items.push_back(entry.kind == MenuEntry::Kind::kSeparator
                          ? nullptr
                          : std::make_shared<Win32MenuItem>(app_, menu, command, entry.id,
                                                            entry.kind == MenuEntry::Kind::kCheck));
    }
    return std::shared_ptr<TrayMenu>(
        std::make_shared<Win32TrayMenu>(std::move(menu), std::move(ids), std::move(items)));
  }

  Result<TrayImage> decode_image(std::string_view png) override {
    auto image = read_png_header(png);
    if (!image) return image;
    // The picture must make an icon; the system decodes it.
    HICON icon = icon_from_png(png, 16);
    if (icon == nullptr) return Error("the picture cannot be decoded");
    DestroyIcon(icon);
    return image;
  }

  Status create_icon(TrayIconSpec spec) override {
    auto* menu = dynamic_cast<Win32TrayMenu*>(spec.menu.get());
    if (menu == nullptr) return Error("the tray menu was not built by this tray");
    if (icon_ != nullptr) return Error("the tray icon exists already");
    if (Status s = create_window(); !s.ok()) return s;
    icon_ = icon_from_png(spec.image.png, GetSystemMetrics(SM_CXSMICON));
    if (icon_ == nullptr) return Error("cannot make the tray icon's picture");
    tooltip_ = widen(spec.tooltip);
    handler_ = std::move(spec.on_menu_event);
    menu_ = std::move(spec.menu);
    if (!add_icon()) {
      // No notification area yet (a start at login before Explorer is up): the icon is added
      // when the taskbar announces itself.
      app_.log(ShellLogLevel::kWarn,
               "the notification area is not there yet; the tray icon follows when it appears");
    }
    app_.add_exit_cleanup([this] { release_icon(); });
    return {};
  }

 private:
  static HICON icon_from_png(std::string_view png, int size) {
    return CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(png.data())),
                                    static_cast<DWORD>(png.size()), TRUE, 0x00030000, size, size,
                                    LR_DEFAULTCOLOR);
  }

  Status create_window() {
    if (window_ != nullptr) return {};
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &Win32Tray::window_proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = kTrayWindowClass;
      return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    // A top-level window (never shown): message-only windows miss the taskbar's broadcast.
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayWindowClass, L"Wendlow Desktop tray", WS_POPUP,
                              0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (window_ == nullptr) return win32::os_error("create the tray's window", GetLastError());
    return {};
  }

  NOTIFYICONDATAW icon_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kIconId;
    data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
    data.uCallbackMessage = kTrayCallbackMessage;
    data.hIcon = icon_;
    const std::size_t n = std::min(tooltip_.size(), std::size(data.szTip) - 1);
    std::copy_n(tooltip_.data(), n, data.szTip);
    return data;
  }

  bool add_icon() {
    NOTIFYICONDATAW data = icon_data();
    added_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    return added_;
  }

  // Takes the icon out of the notification area; a second call does nothing.
  void release_icon() {
    if (added_) {
      NOTIFYICONDATAW data = icon_data();
      Shell_NotifyIconW(NIM_DELETE, &data);
      added_ = false;
    }
    if (icon_ != nullptr) {
      DestroyIcon(icon_);
      icon_ = nullptr;
    }
    handler_ = nullptr;
  }

  void show_menu() {
    auto* menu = dynamic_cast<Win32TrayMenu*>(menu_.get());
    if (menu == nullptr) return;
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only while its owner is in front.
    SetForegroundWindow(window_);
    TrackPopupMenuEx(menu->handle(), TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, window_,
                     nullptr);
    PostMessageW(window_, WM_NULL, 0, 0);
  }

  void choose(UINT command) {
    auto* menu = dynamic_cast<Win32TrayMenu*>(menu_.get());
    if (menu == nullptr || !handler_) return;
    const std::string* id = menu->id_of(command);
    if (id == nullptr) return;
    // A greyed entry cannot be chosen, whoever sends its command.
    const UINT state = GetMenuState(menu->handle(), command, MF_BYCOMMAND);
    if (state == static_cast<UINT>(-1) || (state & (MF_GRAYED | MF_DISABLED)) != 0) return;
    // Copies: the handler may change the menu's state, never the tray itself.
    TrayMenuHandler handler = handler_;
    const std::string chosen = *id;
    handler(app_, chosen);
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
    if (msg == kTrayCallbackMessage) {
      switch (LOWORD(lp)) {
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
          self->show_menu();
          break;
        default:
          break;
      }
      return 0;
    }
    if (msg == WM_CLOSE) {
      // An installer or the system asks the program to end: as after the tray's own quit.
      self->app_.exit(0);
      return 0;
    }
    if (msg == WM_COMMAND && HIWORD(wp) == 0) {
      self->choose(LOWORD(wp));
      return 0;
    }
    if (self->taskbar_created_ != 0 && msg == self->taskbar_created_) {
      // Explorer (re)started: its notification area knows nothing of the icon.
      if (self->icon_ != nullptr) {
        self->added_ = false;
        self->add_icon();
      }
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  App& app_;
  HWND window_ = nullptr;
  UINT taskbar_created_ = 0;
  HICON icon_ = nullptr;
  bool added_ = false;
  std::wstring tooltip_;
  std::shared_ptr<TrayMenu> menu_;
  TrayMenuHandler handler_;
};

}  // namespace

std::shared_ptr<Tray> make_win32_tray(App& app) { return std::make_shared<Win32Tray>(app); }

}  // namespace wendlow::shell
