// The Win32 backend under Wine: its loop, posts from other threads, exit requests, closing, the
// window without a WebView2 runtime (Wine has none), the runtime lookup, and the tray with its
// popup menu read back as the system holds it.
#include "wendlow/shell/win32_app.hpp"

// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wendlow/shell/webview2_runtime.hpp"
#include "wendlow/shell/win32_tray.hpp"

namespace wendlow::shell {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kWindowTitle[] = L"Win32 backend test";

struct Logged {
  std::mutex mutex;
  std::vector<std::pair<ShellLogLevel, std::string>> lines;
  std::size_t count(ShellLogLevel level, std::string_view part) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& [l, text] : lines) n += l == level && text.find(part) != std::string::npos;
    return n;
  }
};

AppBuilder test_builder(const std::shared_ptr<Logged>& logged) {
  AppConfig config;
  config.product_name = "Wendlow Desktop";
  config.identifier = "dev.wendlow.desktop.test";
  WindowConfig window;
  window.label = "main";
  window.title = "Win32 backend test";
  window.width = 460;
  window.height = 620;
  window.centered = true;
  window.resizable = false;
  window.visible = false;
  config.windows = {window};
  config.log_handler = [logged](ShellLogLevel level, std::string_view, std::string_view message) {
    std::lock_guard lock(logged->mutex);
    logged->lines.emplace_back(level, std::string(message));
  };
  AppBuilder builder;
  builder.config(std::move(config));
  return builder;
}

std::wstring window_text(HWND hwnd) {
  wchar_t buffer[1024] = {};
  const int n = GetWindowTextW(hwnd, buffer, 1024);
  return std::wstring(buffer, n > 0 ? n : 0);
}

std::wstring widen(std::string_view s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// Wine makes top-level windows only with a display; the Windows tests give these programs one.
constexpr const char* kNoDisplay = "Wine without a display makes no top-level windows";
bool can_make_windows() {
  HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  if (probe == nullptr) return false;
  DestroyWindow(probe);
  return true;
}

TEST(Win32App, RunsPostedCallsOnTheMainThreadInOrderAndWaitsForThem) {
  if (!can_make_windows()) GTEST_SKIP() << kNoDisplay;
  auto logged = std::make_shared<Logged>();
  std::vector<int> order;
  std::thread::id main_id = std::this_thread::get_id();
  std::atomic<bool> all_on_main{true};
  std::thread worker;
  auto builder = test_builder(logged);
  builder.setup([&](App& app) -> Status {
    worker = std::thread([&] {
      for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(app.post_to_main_thread([&, i] {
          all_on_main = all_on_main && std::this_thread::get_id() == main_id;
          order.push_back(i);
        }));
      }
      // Waits for its own call, which comes after the three.
      EXPECT_TRUE(app.post_and_wait([&] { order.push_back(4); }));
      EXPECT_EQ(order.size(), 4u);
      app.exit(7);
    });
    return {};
  });
  auto app = build_win32_app(std::move(builder));
  ASSERT_TRUE(app.ok()) << app.error().what();
  EXPECT_EQ((*app)->run({}), 7);
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(all_on_main);
  // Once the loop has ended nothing more is taken.
  EXPECT_FALSE((*app)->post_to_main_thread([] {}));
  std::thread late([&] { EXPECT_FALSE((*app)->post_and_wait([] {})); });
  late.join();
}

TEST(Win32App, ClosingHidesTheWindowAndAnExitWithoutCodeCanBeRefused) {
  if (!can_make_windows()) GTEST_SKIP() << kNoDisplay;
  auto logged = std::make_shared<Logged>();
  int refused = 0;
  bool hidden_after_close = true;
  HWND hwnd = nullptr;
  auto builder = test_builder(logged);
  builder.setup([&](App& app) -> Status {
    EXPECT_FALSE(app.window("main")->is_visible());
    EXPECT_FALSE(app.window("main")->set_focus().ok());  // a hidden window takes no focus
    EXPECT_TRUE(app.window("main")->show().ok());
    hwnd = FindWindowW(L"WendlowDesktopWindow", kWindowTitle);
    EXPECT_NE(hwnd, nullptr);
    // The page's area is the configured size; the frame cannot be resized.
    RECT client{};
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right - client.left, 460);
    EXPECT_EQ(client.bottom - client.top, 620);
    EXPECT_EQ(GetWindowLongW(hwnd, GWL_STYLE) & WS_THICKFRAME, 0);
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    return {};
  });
  auto app = build_win32_app(std::move(builder));
  ASSERT_TRUE(app.ok());
  // Closed twice: each close hides the window and raises a request without a code, refused
  // every time; then an exit with a code passes.
  const int code = (*app)->run([&](App& a, RunEvent& event) {
    if (event.kind() != RunEvent::Kind::kExitRequested || event.exit_code()) return;
    hidden_after_close = hidden_after_close && !a.window("main")->is_visible();
    event.prevent_exit();
    if (++refused == 1) {
      (void)a.window("main")->show();
      PostMessageW(hwnd, WM_CLOSE, 0, 0);
    } else {
      a.exit(0);
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(refused, 2);
  EXPECT_TRUE(hidden_after_close);
}

TEST(Win32App, WithoutARuntimeLogsOneErrorAndTheWindowSaysWhatIsMissing) {
  if (!can_make_windows()) GTEST_SKIP() << kNoDisplay;
  if (find_webview2_runtime()) GTEST_SKIP() << "a WebView2 runtime is installed here";
  auto logged = std::make_shared<Logged>();
  std::wstring shown_text;
  auto builder = test_builder(logged);
  builder.setup([&](App& app) -> Status {
    (void)app.window("main")->show();
    (void)app.window("main")->set_focus();
    HWND hwnd = FindWindowW(L"WendlowDesktopWindow", kWindowTitle);
    HWND text = FindWindowExW(hwnd, nullptr, L"STATIC", nullptr);
    if (text != nullptr && IsWindowVisible(text)) shown_text = window_text(text);
    app.exit(0);
    return {};
  });
  auto app = build_win32_app(std::move(builder));
  ASSERT_TRUE(app.ok());
  EXPECT_EQ((*app)->run({}), 0);
  EXPECT_EQ(shown_text, widen(kWebView2MissingText));
  EXPECT_EQ(logged->count(ShellLogLevel::kError, "no WebView2 runtime is installed"), 1u);
  EXPECT_EQ(logged->count(ShellLogLevel::kError, ""), 1u);
}

TEST(Win32App, AFailingSetupEndsTheRunWith101) {
  if (!can_make_windows()) GTEST_SKIP() << kNoDisplay;
  auto logged = std::make_shared<Logged>();
  auto builder = test_builder(logged);
  builder.setup([](App&) -> Status { return Error("no tray"); });
  auto app = build_win32_app(std::move(builder));
  ASSERT_TRUE(app.ok());
  EXPECT_EQ((*app)->run({}), 101);
}

// The runtime's client key in HKCU, set for one test and removed afterwards.
class ClientKey {
 public:
  static constexpr wchar_t kPath[] =
      L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  ClientKey(const std::wstring& version, const std::wstring& location) {
    RegCreateKeyExW(HKEY_CURRENT_USER, kPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key_,
                    nullptr);
    set(L"pv", version);
    if (!location.empty()) set(L"location", location);
  }
  ~ClientKey() {
    RegCloseKey(key_);
    RegDeleteKeyW(HKEY_CURRENT_USER, kPath);
  }

 private:
  void set(const wchar_t* name, const std::wstring& value) {
    RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  HKEY key_ = nullptr;
};

TEST(WebView2Runtime, IsFoundByItsClientKeyAndVersionFolder) {
  const fs::path base = fs::temp_directory_path() / L"wendlow-webview2-test";
  fs::remove_all(base);
  const fs::path dll = base / L"120.0.2210.144" / L"EBWebView" / L"x64";
  fs::create_directories(dll);
  std::ofstream(dll / L"EmbeddedBrowserWebView.dll").put('x');
  struct Case {
    std::wstring version;
    bool found;
  };
  const Case cases[] = {
      {L"120.0.2210.144", true},
      {L"0.0.0.0", false},       // the updater's mark of an uninstalled runtime
      {L"121.0.0.1", false},     // no such version folder
      {L"..\\..\\evil", false},  // not a version
      {L"", false},
  };
  for (const auto& c : cases) {
    ClientKey key(c.version, base.wstring());
    auto runtime = find_webview2_runtime();
    EXPECT_EQ(runtime.has_value(), c.found) << std::string(c.version.begin(), c.version.end());
    if (runtime) {
      EXPECT_EQ(runtime->version, "120.0.2210.144");
      EXPECT_EQ(runtime->folder, base / L"120.0.2210.144");
      EXPECT_EQ(runtime->client_dll, dll / L"EmbeddedBrowserWebView.dll");
    }
  }
  fs::remove_all(base);
}

std::string tray_icon_png() {
  std::ifstream in(WENDLOW_TRAY_ICON_PNG, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ReadEntry {
  std::wstring text;
  bool separator = false;
  bool checked = false;
  bool grayed = false;
  UINT command = 0;
  bool operator==(const ReadEntry&) const = default;
};

// The entries of a popup menu as the system holds them.
std::vector<ReadEntry> read_menu(HMENU menu) {
  std::vector<ReadEntry> out;
  const int n = GetMenuItemCount(menu);
  for (int i = 0; i < n; ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = 255;
    GetMenuItemInfoW(menu, i, TRUE, &info);
    ReadEntry e;
    e.separator = (info.fType & MFT_SEPARATOR) != 0;
    if (!e.separator) {
      e.text = text;
      e.checked = (info.fState & MFS_CHECKED) != 0;
      e.grayed = (info.fState & MFS_GRAYED) != 0;
      e.command = info.wID;
    }
    out.push_back(e);
  }
  return out;
}

TEST(Win32Tray, OpensItsMenuFromTheIconAndChangesItemsFromOtherThreads) {
  if (!can_make_windows()) GTEST_SKIP() << kNoDisplay;
  auto logged = std::make_shared<Logged>();
  std::vector<std::string> chosen;
  std::vector<ReadEntry> at_popup;
  std::thread worker;
  std::shared_ptr<Tray> tray;
  auto builder = test_builder(logged);
  builder.setup([&](App& app) -> Status {
    tray = make_win32_tray(app);
    const std::vector<MenuEntry> entries = {
        MenuEntry::item("first", "○ Not connected"),
        MenuEntry::separator(),
        MenuEntry::item("second", "Sync now"),
        MenuEntry::check("third", "Start at login", true),
        MenuEntry::item("fourth", "Quit"),
    };
    auto menu = tray->build_menu(entries);
    if (!menu) return std::move(menu).error();
    auto image = tray->decode_image(tray_icon_png());
    if (!image) return std::move(image).error();
    EXPECT_EQ(image->width, 256);
    EXPECT_FALSE(tray->decode_image("not a picture").ok());
    auto menu_handle = *menu;
    if (Status s = tray->create_icon({"test-tray", *image, "Wendlow Desktop", menu_handle,
                                      [&](App&, std::string_view id) { chosen.emplace_back(id); }});
        !s.ok()) {
      return s;
    }
    HWND tray_window = FindWindowW(kTrayWindowClass, nullptr);
    EXPECT_NE(tray_window, nullptr);
    worker = std::thread([&app, menu_handle, tray_window, &at_popup] {
      // Changes from another thread, carried out on the main thread; "&" stays itself.
      EXPECT_TRUE(menu_handle->item(0)->set_text("⚠ Error · a & b"));
      EXPECT_TRUE(menu_handle->item(2)->set_enabled(false));
      EXPECT_TRUE(menu_handle->item(3)->set_checked(false));
      EXPECT_FALSE(menu_handle->item(4)->set_checked(true));  // not a check item
      EXPECT_EQ(menu_handle->item(1), nullptr);
      // A click on the icon opens the menu; it is read while open and then dismissed.
      PostMessageW(tray_window, kTrayCallbackMessage, 0, WM_RBUTTONUP);
      HWND popup = nullptr;
      for (int i = 0; i < 500 && popup == nullptr; ++i) {
        popup = FindWindowW(L"#32768", nullptr);
        if (popup == nullptr || !IsWindowVisible(popup)) {
          popup = nullptr;
          Sleep(10);
        }
      }
      EXPECT_NE(popup, nullptr) << "the menu did not open";
      if (popup != nullptr) {
        auto hmenu = reinterpret_cast<HMENU>(SendMessageW(popup, 0x01E1 /* MN_GETHMENU */, 0, 0));
        at_popup = read_menu(hmenu);
        PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
        PostMessageW(popup, WM_KEYUP, VK_ESCAPE, 0);
      }
      // Choosing entries: the command of each entry reaches the handler with the entry's id.
      // A separator, a greyed entry and an unknown command reach nothing.
      for (UINT index : {0u, 4u, 1u, 2u, 99u}) {
        PostMessageW(tray_window, WM_COMMAND, kFirstMenuCommand + index, 0);
      }
      (void)app.post_and_wait([] {});
      Sleep(100);
      (void)app.post_and_wait([] {});
      app.exit(0);
    });
    return {};
  });
  auto app = build_win32_app(std::move(builder));
  ASSERT_TRUE(app.ok());
  EXPECT_EQ((*app)->run({}), 0);
  worker.join();
  const std::vector<ReadEntry> expected = {
      {L"⚠ Error · a && b", false, false, false, kFirstMenuCommand + 0},
      {L"", true, false, false, 0},
      {L"Sync now", false, false, true, kFirstMenuCommand + 2},
      {L"Start at login", false, false, false, kFirstMenuCommand + 3},
      {L"Quit", false, false, false, kFirstMenuCommand + 4},
  };
  EXPECT_EQ(at_popup, expected);
  EXPECT_EQ(chosen, (std::vector<std::string>{"first", "fourth"}));
  tray.reset();
}

}  // namespace
}  // namespace wendlow::shell
