#pragma once
// The application shell as the program codes against it: one event loop on the main thread, the
// configured windows with their web views, the page's commands by name, events to the page,
// managed state, calls posted to the main thread and exit requests that the application may
// refuse. A backend (GTK here, a fake for tests) builds the `App` from an `AppBuilder`.
//
// Threads: `run`, the setup hook, the run-event handler, inline commands and `window()` with
// everything on a `Window` belong to the main thread. `emit`, `post_to_main_thread`,
// `post_and_wait`, `exit`, `manage` and `state` may be called from any thread. Spawned commands
// run on threads of their own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <utility>
#include <vector>

#include "wendlow/platform/error.hpp"
#include "wendlow/shell/config.hpp"

namespace wendlow::shell {

class App;

// A command's failure: the plain text that the page's request is rejected with.
struct CommandError {
  std::string text;
};

// A command's answer: compact JSON text on success ("null" when there is nothing to report).
using CommandAnswer = Result<std::string, CommandError>;

inline CommandAnswer json_null() { return std::string("null"); }
inline CommandAnswer command_error(std::string text) { return CommandError{std::move(text)}; }

// One call of an application command from a page.
class CommandRequest {
 public:
  CommandRequest(App& app, std::string name, std::string args_json, std::string window)
      : app_(&app),
        name_(std::move(name)),
        args_json_(std::move(args_json)),
        window_(std::move(window)) {}

  App& app() const { return *app_; }
  const std::string& name() const { return name_; }
  const std::string& args_json() const { return args_json_; }  // a JSON object, "{}" when none
  const std::string& window() const { return window_; }        // the calling window's label

  // The managed state of type T, or the shell's missing-state error naming `key` and the command.
  template <typename T>
  Result<std::shared_ptr<T>, CommandError> state(std::string_view key) const;

 private:
  App* app_;
  std::string name_;
  std::string args_json_;
  std::string window_;
};

// Inline commands run on the main thread inside the page's call; spawned ones on a thread of
// their own, so they may wait (a browser sign-in) without blocking the event loop.
enum class CommandKind { kInline, kSpawned };

using CommandFn = std::function<CommandAnswer(const CommandRequest&)>;

// What the event loop reports to the run-event handler.
class RunEvent {
 public:
  enum class Kind {
    kReady,          // windows created and setup done
    kExitRequested,  // the last window closed (no code) or `exit(code)` was called
    kExit,           // the loop is ending
  };
  RunEvent(Kind kind, std::optional<int> code = std::nullopt) : kind_(kind), code_(code) {}

  Kind kind() const { return kind_; }
  // The requested code of an exit request; none when the request came from a closed window.
  std::optional<int> exit_code() const { return code_; }
  // Refuses an exit request: the loop keeps running.
  void prevent_exit() { prevented_ = true; }
  bool exit_prevented() const { return prevented_; }

 private:
  Kind kind_;
  std::optional<int> code_;
  bool prevented_ = false;
};

using RunEventHandler = std::function<void(App&, RunEvent&)>;
using SetupHook = std::function<Status(App&)>;

// A window with its web view. Main thread only.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  virtual bool is_visible() const = 0;
};

// Everything a backend needs to build an application.
class AppBuilder {
 public:
  AppBuilder& config(AppConfig config) {
    config_ = std::move(config);
    return *this;
  }
  // Registers an application command; a later registration of the same name replaces it.
  AppBuilder& command(std::string name, CommandKind kind, CommandFn fn) {
    commands_[std::move(name)] = {kind, std::move(fn)};
    return *this;
  }
  // Called once on the main thread when the loop is ready, after the windows exist; an error
  // ends `run` with 101.
  AppBuilder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }

  struct Command {
    CommandKind kind = CommandKind::kInline;
    CommandFn fn;
  };
  const AppConfig& config() const { return config_; }
  AppConfig& config() { return config_; }
  const std::map<std::string, Command, std::less<>>& commands() const { return commands_; }
  const SetupHook& setup_hook() const { return setup_; }

 private:
  AppConfig config_;
  std::map<std::string, Command, std::less<>> commands_;
  SetupHook setup_;
};

// How a page call reached the shell, as the backend knows it.
struct PageCaller {
  std::string window = "main";
  std::string webview = "main";
  std::string url;  // the calling page's URL; local when it is on the application's own origin
};

class App {
 public:
  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppConfig& config() const { return config_; }

  // Managed state, one value per type. `manage` returns false (and keeps the first) when a value
  // of that type is already managed.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    return manage_any(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
  }
  template <typename T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(find_state(std::type_index(typeid(T))));
  }

  // Sends an event with a JSON payload to every page that listens for it.
  void emit(std::string_view event, std::string payload_json);

  // Queues `fn` to run on the main thread; fails once the loop has ended.
  virtual Status post_to_main_thread(std::function<void()> fn) = 0;
  // Runs `fn` on the main thread and waits for it (runs it at once on the main thread itself);
  // fails without running it once the loop has ended.
  Status post_and_wait(std::function<void()> fn);
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // The window with that label, or nullptr when there is none. Main thread only.
  virtual Window* window(std::string_view label) = 0;

  // Requests the end of the loop with `code` (an exit request with a code); any thread.
  virtual void exit(int code) = 0;

  // The shell's clean-up for a process that ends outside the loop (a self-update's installer
  // takes over): what the backend registered with `add_exit_cleanup` runs once, newest first, on
  // the main thread, and the call waits for it. Later calls, and calls after the loop ended, do
  // nothing. Any thread.
  void run_exit_cleanup();
  // Registers a clean-up step for `run_exit_cleanup` (the tray removes its icon and the icon's
  // folder); the backend's own teardown at the end of the loop does the same. Any thread.
  void add_exit_cleanup(std::function<void()> fn);

  // Runs the event loop on the calling thread (the main thread): creates the windows, calls the
  // setup hook, then serves until an exit request is not refused. Returns the exit code (101
  // when setup failed).
  virtual int run(RunEventHandler handler) = 0;

  // ---- for backends ----
  // Handles one call from a page: application commands by name (local pages only), and the
  // event module's listen and unlisten after the grant decision. `reply` may be called on any
  // thread, exactly once.
  void handle_page_call(const PageCaller& caller, std::string_view command, std::string args_json,
                        std::function<void(CommandAnswer)> reply);
  // Whether `url` is on the application's own origin.
  bool is_local_url(std::string_view url) const;
  // Forgets the listeners of a page that is being replaced.
  void forget_listeners(std::string_view webview);
  void log(ShellLogLevel level, std::string_view message) const;

 protected:
  explicit App(AppBuilder builder);

  // Delivers an event to the page of `webview`, where the listener `id` waits for it; any thread.
  virtual void deliver_event(const std::string& webview, std::string_view event,
                             std::uint64_t listener_id, const std::string& payload_json) = 0;
  // Sees every emitted event before it is delivered (the fake backend records them).
  virtual void note_emit(std::string_view /*event*/, const std::string& /*payload_json*/) {}
  // Runs the setup hook (101 path) and reports the ready event; for `run` implementations.
  Status run_setup();
  // Joins finished command threads; waits for all when `all`.
  void reap_command_threads(bool all);
  const SetupHook& setup_hook() const { return setup_; }

 private:
  bool manage_any(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> find_state(std::type_index type) const;
  CommandAnswer handle_event_command(const PageCaller& caller, std::string_view name,
                                     const std::string& args_json);

  AppConfig config_;
  std::map<std::string, AppBuilder::Command, std::less<>> commands_;
  SetupHook setup_;
  std::thread::id main_thread_ = std::this_thread::get_id();

  mutable std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> state_;

  struct Listener {
    std::string webview;
    std::string event;
  };
  std::mutex listeners_mutex_;
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t next_listener_ = 1;

  struct CommandThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex threads_mutex_;
  std::vector<CommandThread> threads_;

  std::mutex exit_cleanup_mutex_;
  std::vector<std::function<void()>> exit_cleanup_;
};

// Builds an application from a builder: the GTK backend's build_gtk_app, or a test's fake.
using AppFactory = std::function<Result<std::unique_ptr<App>>(AppBuilder)>;

// The shell's error texts.
std::string missing_state_text(std::string_view command, std::string_view key);
std::string command_not_found_text(std::string_view command);

template <typename T>
Result<std::shared_ptr<T>, CommandError> CommandRequest::state(std::string_view key) const {
  auto value = app_->template state<T>();
  if (!value) return CommandError{missing_state_text(name_, key)};
  return value;
}

}  // namespace wendlow::shell
