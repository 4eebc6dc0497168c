#include "wendlow/shell/win32_app.hpp"

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
// clang-format on

#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "webview2_host.hpp"
#include "wendlow/shell/bridge.hpp"
#include "wendlow/shell/webview2_runtime.hpp"
#include "win32_text.hpp"

namespace wendlow::shell {
namespace {

using win32::narrow;
using win32::widen;

constexpr wchar_t kMessageWindowClass[] = L"WendlowDesktopMessages";
constexpr wchar_t kWindowClass[] = L"WendlowDesktopWindow";
constexpr UINT kRunPosted = WM_APP + 10;

// Calls for the main thread. Shared with the answers of spawned commands, so a command that ends
// while the application is going away posts into a closed queue instead of into a half-destroyed
// application.
struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> calls;
  HWND window = nullptr;
  bool ended = false;

  static Status post(const std::shared_ptr<MainQueue>& queue, std::function<void()> fn) {
    std::lock_guard lock(queue->mutex);
    if (queue->ended || queue->window == nullptr) return Error("the event loop has ended");
    queue->calls.push_back(std::move(fn));
    if (queue->calls.size() == 1 && !PostMessageW(queue->window, kRunPosted, 0, 0)) {
      queue->calls.pop_back();
      return win32::os_error("post to the event loop", GetLastError());
    }
    return {};
  }
  // Runs what is queued now (and what those calls queue).
  void run_queued() {
    for (;;) {
      std::deque<std::function<void()>> now;
      {
        std::lock_guard lock(mutex);
        if (calls.empty()) return;
        now.swap(calls);
      }
      for (auto& fn : now) fn();
    }
  }
  // Refuses new calls and drops the queued ones (which wakes a waiting post_and_wait).
  void close() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex);
      ended = true;
      dropped.swap(calls);
    }
  }
};

HICON icon_from_rgba(const std::vector<unsigned char>& rgba, int size) {
  if (size <= 0 || rgba.size() != static_cast<std::size_t>(size) * size * 4) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = size;
  header.bV5Height = -size;  // top row first
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (color == nullptr) return nullptr;
  auto* out = static_cast<unsigned char*>(bits);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    out[i + 0] = rgba[i + 2];
    out[i + 1] = rgba[i + 1];
    out[i + 2] = rgba[i + 0];
    out[i + 3] = rgba[i + 3];
  }
  HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(mask);
  DeleteObject(color);
  return icon;
}

// The folder the web view keeps its profile in: the local application-data folder joined with
// the identifier and "WebView2".
std::filesystem::path web_profile_folder(const std::string& identifier) {
  PWSTR local = nullptr;
  std::filesystem::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local))) {
    out = std::filesystem::path(local) / widen(identifier) / L"WebView2";
  }
  CoTaskMemFree(local);
  return out;
}

class Win32App;

// One top-level window with its web view (or, without a runtime, the text saying so). Lives as
// long as the application: closing hides it.
class Win32Window : public Window {
 public:
  Win32Window(Win32App& app, WindowConfig config) : app_(app), config_(std::move(config)) {}
  ~Win32Window() override {
    view_.reset();
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    if (icon_ != nullptr) DestroyIcon(icon_);
  }

  Status create();
  const std::string& label() const override { return config_.label; }
  Status show() override {
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    if (view_) view_->set_visible(true);
    return {};
  }
  Status hide() override {
    if (view_) view_->set_visible(false);
    ShowWindow(hwnd_, SW_HIDE);
    return {};
  }
  Status set_focus() override {
    if (!IsWindowVisible(hwnd_)) return Error("window " + config_.label + " is hidden");
    SetForegroundWindow(hwnd_);
    SetFocus(hwnd_);
    if (view_) view_->focus();
    return {};
  }
  bool is_visible() const override { return IsWindowVisible(hwnd_) != FALSE; }

  void run_script(const std::string& script) {
    if (view_) view_->run_script(script);
  }
  void attach_view(std::unique_ptr<win32::WebViewHost> view) { view_ = std::move(view); }
  // Without a web view the window says why.
  void show_missing_runtime_text();
  HWND hwnd() const { return hwnd_; }
  const WindowConfig& config() const { return config_; }

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  Win32App& app_;
  WindowConfig config_;
  HWND hwnd_ = nullptr;
  HWND text_ = nullptr;
  HICON icon_ = nullptr;
  std::unique_ptr<win32::WebViewHost> view_;
};

class Win32App : public App {
 public:
  explicit Win32App(AppBuilder builder)
      : App(std::move(builder)), queue_(std::make_shared<MainQueue>()) {}
  ~Win32App() override {
    queue_->close();
    windows_.clear();
    if (message_window_ != nullptr) DestroyWindow(message_window_);
  }

  Status post_to_main_thread(std::function<void()> fn) override {
    return MainQueue::post(queue_, std::move(fn));
  }

  Window* window(std::string_view label) override { return find_window(label); }

  void exit(int code) override {
    (void)post_to_main_thread([this, code] { request_exit(code); });
  }

  Status create_message_window() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32App::message_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kMessageWindowClass;
    RegisterClassExW(&wc);
    message_window_ = CreateWindowExW(0, kMessageWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                      nullptr, wc.hInstance, this);
    if (message_window_ == nullptr) {
      return win32::os_error("create the event loop's window", GetLastError());
    }
    std::lock_guard lock(queue_->mutex);
    queue_->window = message_window_;
    return {};
  }

  int run(RunEventHandler handler) override {
    handler_ = std::move(handler);
    // The web view's objects live in this thread's single-threaded apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    runtime_ = find_webview2_runtime();
    for (const auto& w : config().windows) {
      if (!w.create) continue;
      auto window = std::make_unique<Win32Window>(*this, w);
      if (Status s = window->create(); !s.ok()) {
        std::fprintf(stderr, "error while running %s: %s\n", config().product_name.c_str(),
                     s.error().what().c_str());
        return end_loop(101, com);
      }
      Win32Window& added = *window;
      windows_.push_back(std::move(window));
      attach_web_view(added);
      if (w.visible) (void)added.show();
    }
    if (Status s = run_setup(); !s.ok()) {
      std::fprintf(stderr, "error while running %s: %s\n", config().product_name.c_str(),
                   s.error().what().c_str());
      return end_loop(101, com);
    }
    // Reported once setup has installed the application's logging.
    if (!runtime_) {
      log(ShellLogLevel::kError,
          "no WebView2 runtime is installed: the window cannot show its page; the application "
          "runs from its tray icon");
    }
    RunEvent ready(RunEvent::Kind::kReady);
    if (handler_) handler_(*this, ready);
    MSG msg;
    while (!exit_code_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return end_loop(exit_code_.value_or(0), com);
  }

  // An exit request: refused by the handler, or the end of the loop with its code.
  void request_exit(std::optional<int> code) {
    if (exit_code_) return;
    RunEvent request(RunEvent::Kind::kExitRequested, code);
    if (handler_) handler_(*this, request);
    if (request.exit_prevented()) return;
    exit_code_ = code.value_or(0);
    RunEvent end(RunEvent::Kind::kExit, exit_code_);
    if (handler_) handler_(*this, end);
    PostMessageW(message_window_, WM_NULL, 0, 0);  // wakes the loop, which then ends
  }

  void window_closed() {
    for (const auto& w : windows_) {
      if (w->is_visible()) return;
    }
    request_exit(std::nullopt);
  }

  void page_call(Win32Window& window, const std::string& url, const std::string& message_json) {
    auto message = parse_bridge_message(message_json);
    if (!message.ok()) {
      log(ShellLogLevel::kWarn, "ignored a page message: " + message.error().what());
      return;
    }
    PageCaller caller{window.label(), window.label(), url};
    const std::uint64_t id = message->id;
    std::string command = message->command;
    auto queue = queue_;
    const std::thread::id main_thread = std::this_thread::get_id();
    handle_page_call(
        caller, message->command, std::move(message->args_json),
        [this, queue, main_thread, label = window.label(), id,
         command = std::move(command)](CommandAnswer answer) {
          std::string script = bridge_reply_script(id, answer);
          std::string note = "page call " + command + (answer.ok() ? " answered" : " failed");
          auto deliver = [this, label, script = std::move(script), note = std::move(note)] {
            log(ShellLogLevel::kDebug, note);
            if (auto* w = find_window(label)) w->run_script(script);
          };
          if (std::this_thread::get_id() == main_thread) {
            deliver();
          } else {
            (void)MainQueue::post(queue, std::move(deliver));
          }
        });
  }

 protected:
  void deliver_event(const std::string& webview, std::string_view event, std::uint64_t listener_id,
                     const std::string& payload_json) override {
    std::string script = bridge_event_script(listener_id, event, payload_json);
    auto deliver = [this, webview, script = std::move(script)] {
      if (auto* w = find_window(webview)) w->run_script(script);
    };
    if (on_main_thread()) {
      deliver();
    } else {
      (void)post_to_main_thread(std::move(deliver));
    }
  }

 private:
  Win32Window* find_window(std::string_view label) {
    for (const auto& w : windows_) {
      if (w->label() == label) return w.get();
    }
    return nullptr;
  }

  void attach_web_view(Win32Window& window) {
    if (!runtime_) {
      window.show_missing_runtime_text();
      return;
    }
    win32::WebViewSetup setup;
    setup.runtime = *runtime_;
    setup.user_data_folder = web_profile_folder(config().identifier);
    setup.bridge_script = std::string(page_bridge_script());
    setup.origin = config().origin();
    setup.start_url = config().origin() + "/" + window.config().page;
    setup.policy = config().content_security_policy;
    win32::WebViewHooks hooks;
    const std::string label = window.label();
    hooks.on_message = [this, label](const std::string& url, const std::string& text) {
      if (auto* w = find_window(label)) page_call(*w, url, text);
    };
    hooks.allow_navigation = [this](const std::string& url) { return is_local_url(url); };
    hooks.serve = [this](const std::string& url) -> Result<std::optional<ServedAsset>> {
      const std::string prefix = config().origin() + "/";
      if (!config().assets || (url.rfind(prefix, 0) != 0 && url != config().origin())) {
        return std::optional<ServedAsset>{};
      }
      const std::string path = url.size() > config().origin().size()
                                   ? url.substr(config().origin().size())
                                   : std::string("/");
      return serve_asset(*config().assets, config().content_security_policy, path,
                         config().nonce_source);
    };
    hooks.on_new_document = [this, label] { forget_listeners(label); };
    hooks.log = [this](ShellLogLevel level, const std::string& text) { log(level, text); };
    auto view = win32::start_webview(window.hwnd(), std::move(setup), std::move(hooks));
    if (!view.ok()) {
      log(ShellLogLevel::kError, "the window cannot show its page: " + view.error().what());
      window.show_missing_runtime_text();
      return;
    }
    window.attach_view(std::move(*view));
  }

  int end_loop(int code, HRESULT com) {
    // A self-update's clean-up may have run already; otherwise the tray's icon goes now.
    run_exit_cleanup();
    queue_->close();
    windows_.clear();
    if (SUCCEEDED(com)) CoUninitialize();
    return code;
  }

  static LRESULT CALLBACK message_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* app = reinterpret_cast<Win32App*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == kRunPosted && app != nullptr) {
      app->queue_->run_queued();
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  RunEventHandler handler_;
  std::vector<std::unique_ptr<Win32Window>> windows_;
  std::optional<int> exit_code_;
  std::shared_ptr<MainQueue> queue_;
  HWND message_window_ = nullptr;
  std::optional<WebView2Runtime> runtime_;

  friend class Win32Window;
};

Status Win32Window::create() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32Window::window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  if (config_.resizable) style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
  // The configured size is the size of the page's area.
  RECT frame{0, 0, static_cast<LONG>(config_.width), static_cast<LONG>(config_.height)};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  if (config_.centered) {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    x = work.left + ((work.right - work.left) - width) / 2;
    y = work.top + ((work.bottom - work.top) - height) / 2;
  }
  const std::wstring title = widen(config_.title);
  hwnd_ = CreateWindowExW(0, kWindowClass, title.c_str(), style, x, y, width, height, nullptr,
                          nullptr, GetModuleHandleW(nullptr), this);
  if (hwnd_ == nullptr) {
    return win32::os_error("create the window " + config_.label, GetLastError());
  }
  const AppConfig& app_config = app_.config();
  icon_ = icon_from_rgba(app_config.window_icon_rgba, app_config.window_icon_size);
  if (icon_ != nullptr) {
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
  }
  return {};
}

void Win32Window::show_missing_runtime_text() {
  if (text_ != nullptr) return;
  RECT client{};
  GetClientRect(hwnd_, &client);
  const std::wstring text = widen(kWebView2MissingText);
  text_ = CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_CENTER, 24,
                          client.bottom / 3, client.right - 48, client.bottom / 3, hwnd_, nullptr,
                          GetModuleHandleW(nullptr), nullptr);
  SendMessageW(text_, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
}

LRESULT CALLBACK Win32Window::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self != nullptr) {
    switch (msg) {
      case WM_CLOSE:
        // Closing hides: the program goes on in the tray and the window can be shown again.
        (void)self->hide();
        self->app_.window_closed();
        return 0;
      case WM_SIZE:
        if (self->view_) self->view_->fit();
        return 0;
      case WM_SETFOCUS:
        if (self->view_) self->view_->focus();
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

Result<std::unique_ptr<App>> build_win32_app(AppBuilder builder) {
  if (builder.config().windows.empty()) return Error("the application has no window");
  // WebView2 serves no scheme of the application's own here: the origin is a host name below
  // "localhost", which never leaves the machine, answered by the view's request handler.
  AppConfig& config = builder.config();
  config.host = config.scheme + "." + config.host;
  config.scheme = "https";
  auto app = std::make_unique<Win32App>(std::move(builder));
  if (Status s = app->create_message_window(); !s.ok()) return std::move(s).error();
  return std::unique_ptr<App>(std::move(app));
}

}  // namespace wendlow::shell
