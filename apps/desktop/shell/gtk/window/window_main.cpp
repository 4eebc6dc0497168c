// wendlow-window: one window of the program with its web view, in a process of its own that the
// program starts when it shows the window and ends when it hides it (see window_channel.hpp). It
// takes everything from the program over the channel on descriptor 3: the window's settings
// first, then the page's files as the page asks for them and the scripts that answer the page's
// calls. The page's calls go to the program, which decides and answers them; this process only
// keeps the page on the application's origin and refuses pop-ups, as the program would.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "glib_log.hpp"
#include "wendlow/shell/bridge.hpp"
#include "wendlow/shell/config.hpp"
#include "window_channel.hpp"

namespace {

namespace ipc = wendlow::shell::window_ipc;
namespace glib_log = wendlow::shell::glib_log;
using wendlow::Error;
using wendlow::Result;
using wendlow::Status;
using wendlow::shell::kBridgeHandlerName;
using wendlow::shell::ShellLogLevel;

std::string_view level_name(ShellLogLevel level) {
  switch (level) {
    case ShellLogLevel::kError:
      return "error";
    case ShellLogLevel::kWarn:
      return "warn";
    case ShellLogLevel::kInfo:
      return "info";
    case ShellLogLevel::kDebug:
      break;
  }
  return "debug";
}

// The window's settings, as the program sent them.
struct Settings {
  std::string title;
  int width = 0;
  int height = 0;
  bool resizable = true;
  bool centered = false;
  std::string page;
  std::string origin;
  std::string scheme;
  int icon_size = 0;
  std::string icon_rgba;
};

Result<Settings> settings_of(const ipc::Message& m) {
  Settings s;
  s.title = m.text("title");
  constexpr std::uint64_t kLargest = 1 << 15;
  if (m.count("width") > kLargest || m.count("height") > kLargest || m.count("icon_size") > 1024) {
    return Error("the window's size is out of range");
  }
  s.width = static_cast<int>(m.count("width"));
  s.height = static_cast<int>(m.count("height"));
  s.resizable = m.flag("resizable");
  s.centered = m.flag("centered");
  s.page = m.text("page");
  s.origin = m.text("origin");
  s.scheme = m.text("scheme");
  s.icon_size = static_cast<int>(m.count("icon_size"));
  auto icon = ipc::from_base64(m.text("icon"));
  if (!icon.ok()) return std::move(icon).error().context("the window icon");
  s.icon_rgba = std::move(*icon);
  if (!wendlow::shell::url_on_origin(s.page, s.origin)) {
    return Error("the page is not on the application's origin");
  }
  return s;
}

// Reads exactly `n` bytes.
Status read_exactly(int fd, char* out, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, out, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Error("the program closed the channel before it sent the window");
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return {};
}

// The first message, read before the toolkit starts (it names the program for the toolkit), and
// no further: what follows stays on the socket for the main loop.
Result<std::string> read_first_frame(int fd) {
  unsigned char header[4];
  if (Status s = read_exactly(fd, reinterpret_cast<char*>(header), sizeof header); !s.ok()) {
    return std::move(s).error();
  }
  const std::size_t n = std::size_t{header[0]} | std::size_t{header[1]} << 8 |
                        std::size_t{header[2]} << 16 | std::size_t{header[3]} << 24;
  if (n > ipc::kMaxFrame) return Error("a frame is longer than the channel takes");
  std::string frame(n, '\0');
  if (Status s = read_exactly(fd, frame.data(), n); !s.ok()) return std::move(s).error();
  return frame;
}

class WindowProcess {
 public:
  WindowProcess(Settings settings, int fd) : settings_(std::move(settings)) {
    channel_ = std::make_unique<ipc::FrameChannel>(
        fd, [this](std::string frame) { on_frame(frame); },
        [this](std::string reason) {
          if (!reason.empty()) std::fprintf(stderr, "wendlow-window: %s\n", reason.c_str());
          // The program hid the window, or is gone: this process ends.
          quit();
        });
  }
  ~WindowProcess() {
    current_ = nullptr;
    for (auto& [id, request] : pending_) g_object_unref(request);
    if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
    if (content_ != nullptr) g_signal_handlers_disconnect_by_data(content_, this);
    if (window_ != nullptr) {
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(window_);
      g_object_unref(window_);
    }
    if (content_ != nullptr) g_object_unref(content_);
    if (context_ != nullptr) g_object_unref(context_);
  }

  Status open();
  void log(ShellLogLevel level, std::string_view domain, std::string_view message) {
    if (channel_ == nullptr) return;
    (void)channel_->send(
        ipc::compose("log", {{"level", boost::json::string_view(level_name(level))},
                             {"domain", boost::json::string_view(domain)},
                             {"message", boost::json::string_view(message)}}));
  }
  bool connected() const { return channel_ != nullptr; }

  // The process whose channel the toolkit's log messages go to; main thread.
  static inline WindowProcess* current_ = nullptr;

 private:
  void quit() {
    channel_.reset();
    if (gtk_main_level() > 0) gtk_main_quit();
  }
  void on_frame(const std::string& frame);
  void answer_asset(const ipc::Message& m);

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  Settings settings_;
  std::unique_ptr<ipc::FrameChannel> channel_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::map<std::uint64_t, WebKitURISchemeRequest*> pending_;
  std::uint64_t next_request_ = 1;
};

Status WindowProcess::open() {
  // Ephemeral: the page keeps no cookies, cache or storage on disk.
  context_ = webkit_web_context_new_ephemeral();
  if (!context_) return Error("cannot create the web context");
  // One small local page: no memory for caches of pages gone by.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, settings_.scheme.c_str(),
                                         &WindowProcess::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, settings_.scheme.c_str());

  content_ = webkit_user_content_manager_new();
  const std::string script(wendlow::shell::page_bridge_script());
  WebKitUserScript* bridge =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, bridge);
  webkit_user_script_unref(bridge);
  const std::string signal = "script-message-received::" + std::string(kBridgeHandlerName);
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(&WindowProcess::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(
      content_, std::string(kBridgeHandlerName).c_str());

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), settings_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), settings_.width, settings_.height);
  if (!settings_.resizable) {
    // GTK sizes a window that cannot be resized by its content's natural size, and a web view
    // that laid its page out while hidden asks for the page's whole height (up to the screen's).
    // Instead the configured size is both the least and the most the window may have, so it
    // opens at that size however it is first shown and the user cannot resize it.
    GdkGeometry fixed{};
    fixed.min_width = fixed.max_width = settings_.width;
    fixed.min_height = fixed.max_height = settings_.height;
    gtk_window_set_geometry_hints(
        GTK_WINDOW(window_), nullptr, &fixed,
        static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  if (settings_.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  const int icon = settings_.icon_size;
  if (icon > 0 && settings_.icon_rgba.size() == static_cast<std::size_t>(icon) * icon * 4) {
    // The samples stay in the settings for the process's life.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        reinterpret_cast<const guchar*>(settings_.icon_rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
        icon, icon, icon * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
    g_object_unref(pixbuf);
  }
  g_signal_connect(window_, "delete-event", G_CALLBACK(&WindowProcess::on_delete), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "user-content-manager", content_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page is a small form: it is drawn without the GPU. (WebKitGTK 2.50 loads the system's EGL
  // driver all the same, in this process when the web context is made and in the page's: with a
  // software driver, about 50 MB of each process, which only ending the process gives back.)
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WindowProcess::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&WindowProcess::on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WindowProcess::on_load_changed), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, settings_.page.c_str());
  gtk_widget_show_all(window_);
  return {};
}

void WindowProcess::on_frame(const std::string& frame) {
  auto message = ipc::parse_message(frame, ipc::kWindowMessages);
  if (!message.ok()) {
    std::fprintf(stderr, "wendlow-window: a message from the program: %s\n",
                 message.error().what().c_str());
    quit();
    return;
  }
  const std::string_view type = message->type();
  if (type == "show") {
    gtk_widget_show_all(window_);
  } else if (type == "focus") {
    gtk_window_present(GTK_WINDOW(window_));
  } else if (type == "run") {
    const std::string_view script = message->text("script");
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  } else if (type == "asset") {
    answer_asset(*message);
  } else {
    std::fprintf(stderr, "wendlow-window: the program sent the window twice\n");
    quit();
  }
}

void WindowProcess::answer_asset(const ipc::Message& m) {
  const auto it = pending_.find(m.count("id"));
  if (it == pending_.end()) return;  // answered already, or never asked
  WebKitURISchemeRequest* request = it->second;
  pending_.erase(it);
  const std::uint64_t status = m.count("status");
  auto body = ipc::from_base64(m.text("body"));
  if (!body.ok() || (status != 200 && status != 404)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "bad answer");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_object_unref(request);
    return;
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Every response carries the policy, also a refusal.
  const std::string policy(m.text("policy"));
  if (!policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  // With headers of its own the response takes its type from them, so it goes there too.
  const std::string content_type(m.text("type"));
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  auto* bytes = new std::string(std::move(*body));
  GInputStream* stream = g_memory_input_stream_new_from_data(
      bytes->data(), static_cast<gssize>(bytes->size()), nullptr);
  // The stream owns the bytes it reads from.
  g_object_set_data_full(G_OBJECT(stream), "body", bytes,
                         [](gpointer data) { delete static_cast<std::string*>(data); });
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status),
                                        status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_object_unref(request);
}

void WindowProcess::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* w = static_cast<WindowProcess*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::uint64_t id = w->next_request_++;
  Status sent = w->channel_ == nullptr
                    ? Status(Error("the channel is closed"))
                    : w->channel_->send(ipc::compose(
                          "asset", {{"id", id},
                                    {"uri", boost::json::string_view(uri ? uri : "")},
                                    {"path", boost::json::string_view(path ? path : "/")}}));
  if (!sent.ok()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the program is gone");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Answered when the program's answer arrives.
  w->pending_[id] = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
}

gboolean WindowProcess::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WindowProcess*>(self);
  // Closing hides at once; the program decides what follows and ends this process.
  gtk_widget_hide(w->window_);
  if (w->channel_ == nullptr || !w->channel_->send(ipc::compose("closed", {})).ok()) w->quit();
  return TRUE;
}

void WindowProcess::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                      gpointer self) {
  auto* w = static_cast<WindowProcess*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    w->log(ShellLogLevel::kWarn, "wendlow_shell", "ignored a page message that is not a string");
    return;
  }
  char* text = jsc_value_to_string(value);
  const char* uri = w->view_ ? webkit_web_view_get_uri(w->view_) : nullptr;
  if (w->channel_ != nullptr) {
    (void)w->channel_->send(
        ipc::compose("call", {{"url", boost::json::string_view(uri ? uri : "")},
                              {"message", boost::json::string_view(text ? text : "")}}));
  }
  g_free(text);
}

gboolean WindowProcess::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<WindowProcess*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(request);
      if (uri && wendlow::shell::url_on_origin(uri, w->settings_.origin)) {
        webkit_policy_decision_use(decision);
      } else {
        w->log(ShellLogLevel::kWarn, "wendlow_shell",
               "refused a navigation away from the application: " + std::string(uri ? uri : ""));
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      w->log(ShellLogLevel::kWarn, "wendlow_shell", "refused a new window");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* WindowProcess::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self) {
  static_cast<WindowProcess*>(self)->log(ShellLogLevel::kWarn, "wendlow_shell", "refused a pop-up");
  return nullptr;
}

void WindowProcess::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new page starts without the listeners of the one it replaces.
  auto* w = static_cast<WindowProcess*>(self);
  if (event == WEBKIT_LOAD_COMMITTED && w->channel_ != nullptr) {
    (void)w->channel_->send(ipc::compose("committed", {}));
  }
}

struct PostedLog {
  ShellLogLevel level;
  std::string domain;
  std::string message;
};

// GLib's log messages, under their own domain, to the program's logging. Messages from other
// threads travel to the main thread first: the channel belongs to it.
GLogWriterOutput write_glib_log(GLogLevelFlags level, const GLogField* fields, gsize n_fields,
                                gpointer main_thread) {
  const glib_log::Text text = glib_log::text_of(fields, n_fields);
  auto* posted =
      new PostedLog{glib_log::level_of(level), std::string(text.domain), std::string(text.message)};
  auto deliver = [](gpointer data) -> gboolean {
    std::unique_ptr<PostedLog> p(static_cast<PostedLog*>(data));
    if (WindowProcess::current_ && WindowProcess::current_->connected()) {
      WindowProcess::current_->log(p->level, p->domain, p->message);
    } else if (p->level <= ShellLogLevel::kWarn) {
      std::fprintf(stderr, "%s: %s\n", p->domain.c_str(), p->message.c_str());
    }
    return G_SOURCE_REMOVE;
  };
  if (g_thread_self() == static_cast<GThread*>(main_thread)) {
    deliver(posted);
  } else {
    g_idle_add(deliver, posted);
  }
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

int main(int, char**) {
  // The channel must reach neither the page's processes nor anything else this one starts.
  struct stat st {};
  if (fstat(ipc::kChannelFd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
    std::fprintf(stderr, "wendlow-window: started without the program's channel\n");
    return 2;
  }
  (void)fcntl(ipc::kChannelFd, F_SETFD, FD_CLOEXEC);
  auto first = read_first_frame(ipc::kChannelFd);
  if (!first.ok()) {
    std::fprintf(stderr, "wendlow-window: %s\n", first.error().what().c_str());
    return 2;
  }
  auto open = ipc::parse_message(*first, ipc::kWindowMessages);
  if (open.ok() && open->type() != "open") open = Error("the first message is not the window");
  if (!open.ok()) {
    std::fprintf(stderr, "wendlow-window: %s\n", open.error().what().c_str());
    return 2;
  }
  auto settings = settings_of(*open);
  if (!settings.ok()) {
    std::fprintf(stderr, "wendlow-window: %s\n", settings.error().what().c_str());
    return 2;
  }
  // The toolkit names the window's class after the program, as if the program showed it.
  const std::string prgname(open->text("prgname"));
  if (!prgname.empty()) g_set_prgname(prgname.c_str());
  // GLib takes one writer for the process's life; until the window exists it writes warnings to
  // standard error.
  g_log_set_writer_func(&write_glib_log, g_thread_self(), nullptr);
  // The window needs no OpenGL (its page is drawn without the GPU): without this the toolkit loads
  // the graphics driver at start-up to pick a visual.
  g_setenv("GDK_GL", "disable", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "wendlow-window: cannot open the display\n");
    return 2;
  }
  int code = 0;
  {
    WindowProcess window(std::move(*settings), ipc::kChannelFd);
    WindowProcess::current_ = &window;
    if (Status s = window.open(); !s.ok()) {
      window.log(ShellLogLevel::kError, "wendlow_shell", s.error().what());
      code = 1;
    } else {
      gtk_main();
    }
  }
  return code;
}
