#include "wendlow/shell/gtk_app.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "wendlow/shell/bridge.hpp"

namespace wendlow::shell {
namespace {

class GtkApp;

// Calls for the main thread, queued as GLib idle sources. Shared with the answers of spawned
// commands, so a command that ends while the application is going away posts into a closed
// queue instead of into a half-destroyed application.
struct MainQueue {
  std::mutex mutex;
  bool ended = false;
  std::atomic<bool> alive{true};

  static Status post(const std::shared_ptr<MainQueue>& queue, std::function<void()> fn) {
    std::lock_guard lock(queue->mutex);
    if (queue->ended) return Error("the event loop has ended");
    struct Posted {
      std::shared_ptr<MainQueue> queue;
      std::function<void()> fn;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<Posted*>(data);
          if (p->queue->alive.load()) p->fn();
          return G_SOURCE_REMOVE;
        },
        new Posted{queue, std::move(fn)}, [](gpointer data) { delete static_cast<Posted*>(data); });
    return {};
  }
  void close() {
    std::lock_guard lock(mutex);
    ended = true;
  }
};

// The Content-Type of a served file: text is UTF-8.
std::string content_type_of(const std::string& mime) {
  if (mime.rfind("text/", 0) == 0 || mime == "application/json" || mime == "image/svg+xml") {
    return mime + "; charset=utf-8";
  }
  return mime;
}

// One GTK window. Lives as long as the application: closing hides it. Its web view (and with the
// last one the web context and its web and network processes) exists only while the window is
// shown: a program that waits in the tray all day holds no page. Shown again, the window loads its
// page anew; the page takes its state from its calls.
class GtkShellWindow : public Window {
 public:
  GtkShellWindow(GtkApp& app, WindowConfig config);
  ~GtkShellWindow() override;

  const std::string& label() const override { return config_.label; }
  Status show() override {
    if (release_source_ != 0) {
      g_source_remove(release_source_);
      release_source_ = 0;
    }
    if (Status s = make_view(); !s.ok()) return s;
    gtk_widget_show_all(window_);
    return {};
  }
  Status hide() override {
    gtk_widget_hide(window_);
    // Later, from the main loop: the call may come from one of the view's own signals.
    if (view_ != nullptr && release_source_ == 0) {
      release_source_ = g_idle_add(
          [](gpointer self) -> gboolean {
            auto* w = static_cast<GtkShellWindow*>(self);
            w->release_source_ = 0;
            if (!gtk_widget_get_visible(w->window_)) w->release_view();
            return G_SOURCE_REMOVE;
          },
          this);
    }
    return {};
  }
  Status set_focus() override {
    if (!gtk_widget_get_visible(window_)) return Error("window " + config_.label + " is hidden");
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  }
  bool is_visible() const override { return gtk_widget_get_visible(window_); }

  // The page the view shows, now and whenever it is made again.
  void load_page(const std::string& origin) {
    page_uri_ = origin + "/" + config_.page;
    if (view_ != nullptr) webkit_web_view_load_uri(view_, page_uri_.c_str());
  }
  // Runs a script in the page; nothing while there is none (the window is hidden).
  void run_script(const std::string& script) {
    if (view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  WebKitWebView* view() const { return view_; }

 private:
  Status make_view();
  void release_view();

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  GtkApp& app_;
  WindowConfig config_;
  std::string page_uri_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;  // while the window is shown
  WebKitUserContentManager* content_ = nullptr;
  guint release_source_ = 0;
};

class GtkApp : public App {
 public:
  explicit GtkApp(AppBuilder builder)
      : App(std::move(builder)), queue_(std::make_shared<MainQueue>()) {}
  ~GtkApp() override {
    queue_->alive.store(false);
    queue_->close();
    // Drop the calls still queued (a command waiting in post_and_wait then gets its error).
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    windows_.clear();
    if (context_) g_object_unref(context_);
  }

  // The web context of the views, made again after the last view was released; none when it
  // cannot be made.
  WebKitWebContext* web_context() {
    if (context_ == nullptr) {
      if (Status s = create_context(); !s.ok()) {
        log(ShellLogLevel::kError, s.error().what());
        return nullptr;
      }
    }
    return context_;
  }

  // A window released its view: with none left, the context goes too, and its web and network
  // processes end. The memory the views used in this process goes back to the system.
  void view_released() {
    for (const auto& w : windows_) {
      if (w->view() != nullptr) return;
    }
    if (context_) g_object_unref(context_);
    context_ = nullptr;
    ::malloc_trim(0);
  }

  Status post_to_main_thread(std::function<void()> fn) override {
    return MainQueue::post(queue_, std::move(fn));
  }

  Window* window(std::string_view label) override {
    for (const auto& w : windows_) {
      if (w->label() == label) return w.get();
    }
    return nullptr;
  }

  void exit(int code) override {
    (void)post_to_main_thread([this, code] { request_exit(code); });
  }

  int run(RunEventHandler handler) override {
    handler_ = std::move(handler);
    if (Status s = create_context(); !s.ok()) {
      std::fprintf(stderr, "error while running %s: %s\n", config().product_name.c_str(),
                   s.error().what().c_str());
      return 101;
    }
    for (const auto& w : config().windows) {
      if (!w.create) continue;
      windows_.push_back(std::make_unique<GtkShellWindow>(*this, w));
      windows_.back()->load_page(config().origin());
      if (w.visible) (void)windows_.back()->show();
    }
    if (Status s = run_setup(); !s.ok()) {
      std::fprintf(stderr, "error while running %s: %s\n", config().product_name.c_str(),
                   s.error().what().c_str());
      end_loop();
      return 101;
    }
    RunEvent ready(RunEvent::Kind::kReady);
    if (handler_) handler_(*this, ready);
    if (!exit_code_) gtk_main();
    end_loop();
    return exit_code_.value_or(0);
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
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  // The user closed a window: it is hidden; with nothing left visible that is an exit request
  // without a code.
  void window_closed() {
    for (const auto& w : windows_) {
      if (w->is_visible()) return;
    }
    request_exit(std::nullopt);
  }

  void page_call(GtkShellWindow& window, std::string_view message_json) {
    auto message = parse_bridge_message(message_json);
    if (!message.ok()) {
      log(ShellLogLevel::kWarn, "ignored a page message: " + message.error().what());
      return;
    }
    const char* uri = window.view() ? webkit_web_view_get_uri(window.view()) : nullptr;
    PageCaller caller{window.label(), window.label(), uri ? uri : ""};
    const std::uint64_t id = message->id;
    std::string command = message->command;
    // The answer may come from a command's own thread; it reaches the page on the main thread.
    // Off the main thread only the queue is touched.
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

  Result<std::optional<ServedAsset>> serve(std::string_view path) const {
    if (!config().assets) return std::optional<ServedAsset>{};
    return serve_asset(*config().assets, config().content_security_policy, path,
                       config().nonce_source);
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
  GtkShellWindow* find_window(std::string_view label) {
    return static_cast<GtkShellWindow*>(window(label));
  }

  Status create_context();
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);

  void end_loop() { queue_->close(); }

  RunEventHandler handler_;
  WebKitWebContext* context_ = nullptr;
  std::vector<std::unique_ptr<GtkShellWindow>> windows_;
  std::optional<int> exit_code_;
  std::shared_ptr<MainQueue> queue_;

  friend class GtkShellWindow;
};

Status GtkApp::create_context() {
  // Ephemeral: the page keeps no cookies, cache or storage on disk.
  context_ = webkit_web_context_new_ephemeral();
  if (!context_) return Error("cannot create the web context");
  // One small local page: no memory for caches of pages gone by.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string& scheme = config().scheme;
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), &GtkApp::on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  return {};
}

void GtkApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Only the application's own host is served.
  const std::string prefix = app->config().origin() + "/";
  std::optional<ServedAsset> asset;
  if (uri.rfind(prefix, 0) == 0 || uri == app->config().origin()) {
    auto served = app->serve(path ? path : "/");
    if (!served.ok()) {
      app->log(ShellLogLevel::kError, "cannot serve " + uri + ": " + served.error().what());
    } else {
      asset = std::move(*served);
    }
  }
  app->log(ShellLogLevel::kDebug, (asset ? "served " : "not found: ") + uri);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Every response carries the policy, also a refusal.
  const std::string& base_policy = app->config().content_security_policy;
  const std::string& policy = asset ? asset->content_security_policy : base_policy;
  if (!policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  // With headers of its own the response takes its type from them, so it goes there too.
  const std::string content_type = asset ? content_type_of(asset->mime_type) : "text/plain";
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  auto* body = new std::string(asset ? std::move(asset->body) : std::string("not found"));
  GInputStream* stream =
      g_memory_input_stream_new_from_data(body->data(), static_cast<gssize>(body->size()), nullptr);
  // The stream owns the bytes it reads from.
  g_object_set_data_full(G_OBJECT(stream), "body", body,
                         [](gpointer data) { delete static_cast<std::string*>(data); });
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  if (asset) {
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

GtkShellWindow::GtkShellWindow(GtkApp& app, WindowConfig config)
    : app_(app), config_(std::move(config)) {
  content_ = webkit_user_content_manager_new();
  const std::string script(page_bridge_script());
  WebKitUserScript* bridge =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, bridge);
  webkit_user_script_unref(bridge);
  const std::string signal = "script-message-received::" + std::string(kBridgeHandlerName);
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(&GtkShellWindow::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(
      content_, std::string(kBridgeHandlerName).c_str());

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), config_.title.c_str());
  const int width = static_cast<int>(config_.width);
  const int height = static_cast<int>(config_.height);
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  if (!config_.resizable) {
    // GTK sizes a window that cannot be resized by its content's natural size, and a web view
    // that laid its page out while hidden asks for the page's whole height (up to the screen's).
    // Instead the configured size is both the least and the most the window may have, so it
    // opens at that size however it is first shown and the user cannot resize it.
    GdkGeometry fixed{};
    fixed.min_width = fixed.max_width = width;
    fixed.min_height = fixed.max_height = height;
    gtk_window_set_geometry_hints(
        GTK_WINDOW(window_), nullptr, &fixed,
        static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  if (config_.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  const AppConfig& app_config = app_.config();
  if (app_config.window_icon_size > 0 &&
      app_config.window_icon_rgba.size() ==
          static_cast<std::size_t>(app_config.window_icon_size) * app_config.window_icon_size * 4) {
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_data(app_config.window_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                 app_config.window_icon_size, app_config.window_icon_size,
                                 app_config.window_icon_size * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
  }
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkShellWindow::on_delete), this);
}

Status GtkShellWindow::make_view() {
  if (view_ != nullptr) return {};
  WebKitWebContext* context = app_.web_context();
  if (context == nullptr) return Error("cannot create the web context");
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page is a small form: drawn without the GPU, neither this process nor the page's loads a
  // graphics driver (with a software one, a whole compiler) that would stay after the page.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShellWindow::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&GtkShellWindow::on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkShellWindow::on_load_changed), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  if (!page_uri_.empty()) webkit_web_view_load_uri(view_, page_uri_.c_str());
  return {};
}

void GtkShellWindow::release_view() {
  if (view_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(view_, this);
  gtk_widget_destroy(GTK_WIDGET(view_));  // the window held the only reference
  view_ = nullptr;
  // The page and its listeners are gone; a new page registers its own.
  app_.forget_listeners(label());
  app_.view_released();
}

GtkShellWindow::~GtkShellWindow() {
  if (release_source_ != 0) g_source_remove(release_source_);
  if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
  g_object_unref(content_);
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  // Closing hides: the program goes on in the tray and the window can be shown again.
  (void)w->hide();
  w->app_.window_closed();
  return TRUE;
}

void GtkShellWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                       gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    w->app_.log(ShellLogLevel::kWarn, "ignored a page message that is not a string");
    return;
  }
  char* text = jsc_value_to_string(value);
  w->app_.page_call(*w, text ? text : "");
  g_free(text);
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(request);
      if (uri && w->app_.is_local_url(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        w->app_.log(ShellLogLevel::kWarn, "refused a navigation away from the application: " +
                                              std::string(uri ? uri : ""));
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      w->app_.log(ShellLogLevel::kWarn, "refused a new window");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* GtkShellWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self) {
  static_cast<GtkShellWindow*>(self)->app_.log(ShellLogLevel::kWarn, "refused a pop-up");
  return nullptr;
}

void GtkShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new page starts without the listeners of the one it replaces.
  if (event == WEBKIT_LOAD_COMMITTED) {
    auto* w = static_cast<GtkShellWindow*>(self);
    w->app_.forget_listeners(w->label());
  }
}

ShellLogLevel shell_level(GLogLevelFlags level) {
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return ShellLogLevel::kError;
  if (level & G_LOG_LEVEL_WARNING) return ShellLogLevel::kWarn;
  if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return ShellLogLevel::kInfo;
  return ShellLogLevel::kDebug;
}

// GLib's log messages, under their own domain, into the application's logging.
GLogWriterOutput write_glib_log(GLogLevelFlags level, const GLogField* fields, gsize n_fields,
                                gpointer data) {
  const auto* handler = static_cast<const ShellLogHandler*>(data);
  std::string_view domain, message;
  for (gsize i = 0; i < n_fields; ++i) {
    const std::string_view key = fields[i].key;
    if (fields[i].length < 0) {
      const auto* v = static_cast<const char*>(fields[i].value);
      if (key == "GLIB_DOMAIN") domain = v ? v : "";
      if (key == "MESSAGE") message = v ? v : "";
    } else if (key == "MESSAGE") {
      message = std::string_view(static_cast<const char*>(fields[i].value),
                                 static_cast<std::size_t>(fields[i].length));
    }
  }
  (*handler)(shell_level(level), domain.empty() ? "glib" : domain, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

Result<std::unique_ptr<App>> build_gtk_app(AppBuilder builder) {
  if (builder.config().log_handler) {
    // GLib keeps the writer for the process's life; so does this copy of the handler.
    static const ShellLogHandler* installed = nullptr;
    if (!installed) {
      installed = new ShellLogHandler(builder.config().log_handler);
      g_log_set_writer_func(&write_glib_log, const_cast<ShellLogHandler*>(installed), nullptr);
    }
  }
  // The window needs no OpenGL (its page is drawn without the GPU): without this the toolkit loads
  // the graphics driver at start-up to pick a visual, and keeps it for the program's life.
  g_setenv("GDK_GL", "disable", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) return Error("cannot open the display");
  if (builder.config().windows.empty()) return Error("the application has no window");
  return std::unique_ptr<App>(new GtkApp(std::move(builder)));
}

}  // namespace wendlow::shell
