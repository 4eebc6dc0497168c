#include "wendlow/shell/gtk_app.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "glib_log.hpp"
#include "wendlow/platform/this_process.hpp"
#include "wendlow/shell/bridge.hpp"
#include "window_channel.hpp"

extern char** environ;

namespace wendlow::shell {
namespace {

class GtkApp;
class GtkShellWindow;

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

// How a window process ended, for the log.
std::string wait_status_text(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = strsignal(WTERMSIG(status));
    return "signal " + std::to_string(WTERMSIG(status)) +
           (name ? std::string(" (") + name + ")" : "");
  }
  return "status " + std::to_string(status);
}

// The window program: in the folder of this process's own program file, never looked up on PATH.
Result<std::filesystem::path> window_program() {
  auto self = platform::current_executable();
  if (!self.ok()) return std::move(self).error().context("cannot find the program's own file");
  std::filesystem::path program = self->parent_path() / window_ipc::kWindowProgram;
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(program.c_str(), X_OK) != 0) {
    return Error(program.string() + " is not an executable file");
  }
  return program;
}

// Starts the window program with `channel_fd` as its descriptor kChannelFd and nothing else of
// ours above the standard streams. The child starts with no signal blocked and the usual actions.
Result<pid_t> start_window_program(const std::filesystem::path& program, int channel_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, channel_fd, window_ipc::kChannelFd);
  // Also what was opened without close-on-exec stays here.
  posix_spawn_file_actions_addclosefrom_np(&actions, window_ipc::kChannelFd + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setflags(&attr,
                           static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  const std::string path = program.string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  // The window and the web engine's processes it starts need no collector secret: one given in
  // the environment stays with this process.
  std::vector<char*> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("WENDLOW_COLLECTOR_SECRET=")) env.push_back(*e);
  }
  env.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, env.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Error("cannot start " + path + ": " + std::strerror(rc));
  return pid;
}

// One started window process, until it has ended and been waited for.
struct WindowProcess {
  GtkApp* app = nullptr;
  std::string label;  // the window's
  pid_t pid = 0;
  std::uint64_t serial = 0;
  std::unique_ptr<window_ipc::FrameChannel> channel;
  guint child_watch = 0;
  // The program ended it (hidden, closed, quit, or it broke the protocol and was told so); an end
  // the program did not ask for is a crash, logged as an error.
  bool ending = false;
  GtkShellWindow* window = nullptr;  // while it shows that window
};

// One window. Its GTK window and web view live in a window process of their own, which exists
// only while the window is shown: a program that waits in the tray all day holds no page, no web
// engine and no graphics driver. Shown again, a new process loads the page anew; the page takes
// its state from its calls.
class GtkShellWindow : public Window {
 public:
  GtkShellWindow(GtkApp& app, WindowConfig config) : app_(app), config_(std::move(config)) {}
  ~GtkShellWindow() override { end_process(); }

  const std::string& label() const override { return config_.label; }
  Status show() override;
  Status hide() override {
    visible_ = false;
    end_process();
    return {};
  }
  Status set_focus() override {
    if (!visible_ || process_ == nullptr) return Error("window " + config_.label + " is hidden");
    return send(window_ipc::compose("focus", {}));
  }
  bool is_visible() const override { return visible_; }

  // The page the window shows whenever it is shown.
  void load_page(const std::string& origin) { page_uri_ = origin + "/" + config_.page; }
  // Runs a script in the page of the process `serial` (0: whichever shows the window now);
  // nothing when that process is gone.
  void run_script(const std::string& script, std::uint64_t serial = 0) {
    if (process_ == nullptr || (serial != 0 && process_->serial != serial)) return;
    (void)send(window_ipc::compose("run", {{"script", script}}));
  }
  std::uint64_t serial() const { return process_ ? process_->serial : 0; }

  // The window process is gone or was given up: the window is hidden, and its page's listeners
  // are forgotten.
  void process_lost() {
    if (process_ == nullptr) return;
    process_->window = nullptr;
    process_ = nullptr;
    visible_ = false;
    forget_page();
  }
  // The user closed the window in its process.
  void closed() {
    visible_ = false;
    end_process();
  }
  void forget_page();

 private:
  Status send(const std::string& message) {
    if (process_ == nullptr || process_->channel == nullptr) {
      return Error("window " + config_.label + " has no process");
    }
    return process_->channel->send(message);
  }
  // Ends the window process: closing the channel ends it (it hides the window and exits).
  void end_process() {
    if (process_ == nullptr) return;
    process_->ending = true;
    process_->channel.reset();
    process_lost();
  }
  std::string open_message() const;

  GtkApp& app_;
  WindowConfig config_;
  std::string page_uri_;
  WindowProcess* process_ = nullptr;
  bool visible_ = false;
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
    end_processes();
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

  // Starts the process of `window`; it is the window's until it ends.
  Result<WindowProcess*> start_process(GtkShellWindow& window);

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

  void on_frame(WindowProcess& process, const std::string& frame);
  void on_channel_closed(WindowProcess& process, const std::string& reason);
  static void on_child_exit(GPid pid, gint status, gpointer data);
  // Gives up a process that broke the protocol: it is told to end, and made to.
  void drop(WindowProcess& process, const std::string& why);
  void page_call(GtkShellWindow& window, std::uint64_t serial, std::string_view url,
                 std::string_view message_json);
  void serve_request(WindowProcess& process, const window_ipc::Message& request);
  void log_line(const window_ipc::Message& line);

  // Quit: every window process ends with the loop, and is waited for.
  void end_processes() {
    for (auto& p : processes_) {
      if (p->child_watch != 0) g_source_remove(p->child_watch);
      if (p->window != nullptr) p->window->process_lost();
      p->channel.reset();
      ::kill(p->pid, SIGTERM);
      int status = 0;
      while (::waitpid(p->pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    processes_.clear();
  }
  void end_loop() {
    queue_->close();
    end_processes();
  }

  RunEventHandler handler_;
  std::vector<std::unique_ptr<GtkShellWindow>> windows_;
  std::list<std::unique_ptr<WindowProcess>> processes_;
  std::uint64_t next_serial_ = 1;
  std::optional<int> exit_code_;
  std::shared_ptr<MainQueue> queue_;

  friend class GtkShellWindow;
};

Status GtkShellWindow::show() {
  if (process_ != nullptr) {
    visible_ = true;
    return send(window_ipc::compose("show", {}));
  }
  auto started = app_.start_process(*this);
  if (!started.ok()) {
    Error error = std::move(started).error().context("cannot show window " + config_.label);
    app_.log(ShellLogLevel::kError, error.what());
    return error;
  }
  process_ = *started;
  visible_ = true;
  if (Status s = send(open_message()); !s.ok()) {
    end_process();
    return std::move(s).context("cannot show window " + config_.label);
  }
  return {};
}

std::string GtkShellWindow::open_message() const {
  const AppConfig& c = app_.config();
  const bool icon_fits = c.window_icon_size > 0 &&
                         c.window_icon_rgba.size() ==
                             static_cast<std::size_t>(c.window_icon_size) * c.window_icon_size * 4;
  const std::string_view icon(reinterpret_cast<const char*>(c.window_icon_rgba.data()),
                              icon_fits ? c.window_icon_rgba.size() : 0);
  const char* prgname = g_get_prgname();
  auto size = [](double v) { return static_cast<std::uint64_t>(v > 0 ? v : 0); };
  return window_ipc::compose("open", {{"prgname", prgname ? prgname : ""},
                                      {"title", config_.title},
                                      {"width", size(config_.width)},
                                      {"height", size(config_.height)},
                                      {"resizable", config_.resizable},
                                      {"centered", config_.centered},
                                      {"page", page_uri_},
                                      {"origin", c.origin()},
                                      {"scheme", c.scheme},
                                      {"icon_size", icon_fits ? c.window_icon_size : 0},
                                      {"icon", window_ipc::to_base64(icon)}});
}

void GtkShellWindow::forget_page() { app_.forget_listeners(label()); }

Result<WindowProcess*> GtkApp::start_process(GtkShellWindow& window) {
  auto program = window_program();
  if (!program.ok()) return std::move(program).error();
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return Error(std::string("cannot make the window's channel: ") + std::strerror(errno));
  }
  // The child's end must not already be the descriptor it is given as, or it would stay
  // close-on-exec.
  int child_end = fds[1];
  if (child_end == window_ipc::kChannelFd) {
    child_end = ::fcntl(fds[1], F_DUPFD_CLOEXEC, window_ipc::kChannelFd + 1);
    ::close(fds[1]);
    if (child_end < 0) {
      ::close(fds[0]);
      return Error(std::string("cannot make the window's channel: ") + std::strerror(errno));
    }
  }
  auto pid = start_window_program(*program, child_end);
  ::close(child_end);
  if (!pid.ok()) {
    ::close(fds[0]);
    return std::move(pid).error();
  }
  auto process = std::make_unique<WindowProcess>();
  WindowProcess* p = process.get();
  p->app = this;
  p->label = window.label();
  p->pid = *pid;
  p->serial = next_serial_++;
  p->window = &window;
  p->channel = std::make_unique<window_ipc::FrameChannel>(
      fds[0], [this, p](std::string frame) { on_frame(*p, frame); },
      [this, p](std::string reason) { on_channel_closed(*p, reason); });
  p->child_watch = g_child_watch_add(*pid, &GtkApp::on_child_exit, p);
  processes_.push_back(std::move(process));
  log(ShellLogLevel::kDebug,
      "started the process of window " + window.label() + ": pid " + std::to_string(*pid));
  return p;
}

void GtkApp::on_child_exit(GPid pid, gint status, gpointer data) {
  auto* p = static_cast<WindowProcess*>(data);
  GtkApp* app = p->app;
  p->child_watch = 0;
  if (!p->ending) {
    app->log(ShellLogLevel::kError, "the process of window " + p->label +
                                        " ended unexpectedly (pid " + std::to_string(pid) + ", " +
                                        wait_status_text(status) +
                                        "); showing the window starts a new one");
  } else {
    app->log(ShellLogLevel::kDebug, "a window process ended: pid " + std::to_string(pid) + ", " +
                                        wait_status_text(status));
  }
  if (p->window != nullptr) p->window->process_lost();
  p->channel.reset();
  app->processes_.remove_if([p](const auto& owned) { return owned.get() == p; });
}

void GtkApp::on_channel_closed(WindowProcess& p, const std::string& reason) {
  // The process closed its end: it is ending (its exit is reported when it has been waited for),
  // or it broke the framing and is made to end.
  if (!reason.empty()) {
    drop(p, reason);
    return;
  }
  if (p.window != nullptr) p.window->process_lost();
  p.channel.reset();
}

void GtkApp::drop(WindowProcess& p, const std::string& why) {
  log(ShellLogLevel::kError, "gave up the process of window " + p.label + ": " + why);
  p.ending = true;
  if (p.window != nullptr) p.window->process_lost();
  p.channel.reset();
  // Not reaped yet, so the process id is still this child's.
  ::kill(p.pid, SIGTERM);
}

void GtkApp::on_frame(WindowProcess& p, const std::string& frame) {
  auto message = window_ipc::parse_message(frame, window_ipc::kHostMessages);
  if (!message.ok()) {
    drop(p, "a message of the window process: " + message.error().what());
    return;
  }
  const std::string_view type = message->type();
  if (type == "log") {
    log_line(*message);
    return;
  }
  GtkShellWindow* window = p.window;
  if (window == nullptr) return;  // a window that was hidden since
  if (type == "call") {
    page_call(*window, p.serial, message->text("url"), message->text("message"));
  } else if (type == "asset") {
    serve_request(p, *message);
  } else if (type == "committed") {
    // A new page starts without the listeners of the one it replaces.
    window->forget_page();
  } else if (type == "closed") {
    // Closing hides: the program goes on in the tray and the window can be shown again.
    window->closed();
    window_closed();
  }
}

void GtkApp::log_line(const window_ipc::Message& line) {
  const std::string_view name = line.text("level");
  ShellLogLevel level = ShellLogLevel::kDebug;
  if (name == "error") {
    level = ShellLogLevel::kError;
  } else if (name == "warn") {
    level = ShellLogLevel::kWarn;
  } else if (name == "info") {
    level = ShellLogLevel::kInfo;
  }
  const std::string_view domain = line.text("domain");
  const std::string_view message = line.text("message");
  if (config().log_handler) {
    config().log_handler(level, domain, message);
  } else if (level <= ShellLogLevel::kWarn) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(domain.size()), domain.data(),
                 static_cast<int>(message.size()), message.data());
  }
}

void GtkApp::page_call(GtkShellWindow& window, std::uint64_t serial, std::string_view url,
                       std::string_view message_json) {
  auto message = parse_bridge_message(message_json);
  if (!message.ok()) {
    log(ShellLogLevel::kWarn, "ignored a page message: " + message.error().what());
    return;
  }
  PageCaller caller{window.label(), window.label(), std::string(url)};
  const std::uint64_t id = message->id;
  std::string command = message->command;
  // The answer may come from a command's own thread; it reaches the page on the main thread, and
  // only the page of the process that asked. Off the main thread only the queue is touched.
  auto queue = queue_;
  const std::thread::id main_thread = std::this_thread::get_id();
  handle_page_call(
      caller, message->command, std::move(message->args_json),
      [this, queue, main_thread, serial, label = window.label(), id,
       command = std::move(command)](CommandAnswer answer) {
        std::string script = bridge_reply_script(id, answer);
        std::string note = "page call " + command + (answer.ok() ? " answered" : " failed");
        auto deliver = [this, serial, label, script = std::move(script), note = std::move(note)] {
          log(ShellLogLevel::kDebug, note);
          if (auto* w = find_window(label)) w->run_script(script, serial);
        };
        if (std::this_thread::get_id() == main_thread) {
          deliver();
        } else {
          (void)MainQueue::post(queue, std::move(deliver));
        }
      });
}

void GtkApp::serve_request(WindowProcess& p, const window_ipc::Message& request) {
  const std::string uri(request.text("uri"));
  const std::string path(request.text("path"));
  // Only the application's own host is served.
  const std::string prefix = config().origin() + "/";
  std::optional<ServedAsset> asset;
  if ((uri.rfind(prefix, 0) == 0 || uri == config().origin()) && config().assets) {
    auto served = serve_asset(*config().assets, config().content_security_policy,
                              path.empty() ? "/" : path, config().nonce_source);
    if (!served.ok()) {
      log(ShellLogLevel::kError, "cannot serve " + uri + ": " + served.error().what());
    } else {
      asset = std::move(*served);
    }
  }
  log(ShellLogLevel::kDebug, (asset ? "served " : "not found: ") + uri);
  // Every response carries the policy, also a refusal.
  const std::string& policy =
      asset ? asset->content_security_policy : config().content_security_policy;
  const std::string type = asset ? content_type_of(asset->mime_type) : "text/plain";
  const std::string body = asset ? std::move(asset->body) : std::string("not found");
  const std::uint64_t status = asset ? 200 : 404;
  if (p.channel == nullptr) return;
  (void)p.channel->send(window_ipc::compose("asset", {{"id", request.count("id")},
                                                      {"status", status},
                                                      {"type", type},
                                                      {"policy", policy},
                                                      {"body", window_ipc::to_base64(body)}}));
}

// GLib's log messages, under their own domain, into the application's logging.
GLogWriterOutput write_glib_log(GLogLevelFlags level, const GLogField* fields, gsize n_fields,
                                gpointer data) {
  const auto* handler = static_cast<const ShellLogHandler*>(data);
  const glib_log::Text text = glib_log::text_of(fields, n_fields);
  (*handler)(glib_log::level_of(level), text.domain, text.message);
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
  // The tray needs no OpenGL: without this the toolkit loads the graphics driver at start-up to
  // pick a visual, and keeps it for the program's life. The window processes inherit it.
  g_setenv("GDK_GL", "disable", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) return Error("cannot open the display");
  if (builder.config().windows.empty()) return Error("the application has no window");
  return std::unique_ptr<App>(new GtkApp(std::move(builder)));
}

}  // namespace wendlow::shell
