#pragma once
// The fake backend: an `App` without a display for tests. The test's thread is the main thread.
// Tests start it (windows created, setup run, ready reported), call commands as a page would,
// see the events sent to the page, run the calls posted to the main thread, request exits and
// look at the windows' state.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wendlow/shell/app.hpp"

namespace wendlow::shell {

class FakeWindow : public Window {
 public:
  explicit FakeWindow(WindowConfig config)
      : config_(std::move(config)), visible_(config_.visible) {}
  const std::string& label() const override { return config_.label; }
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  bool is_visible() const override { return visible_; }

  const WindowConfig& config() const { return config_; }
  bool focused() const { return focused_; }
  int show_calls() const { return show_calls_; }
  int focus_calls() const { return focus_calls_; }
  // Makes the next show/hide/set_focus fail (for tests of ignored failures).
  void fail_calls(bool fail) { fail_ = fail; }

 private:
  WindowConfig config_;
  bool visible_;
  bool focused_ = false;
  bool fail_ = false;
  int show_calls_ = 0;
  int focus_calls_ = 0;
};

struct EmittedEvent {
  std::string event;
  std::string payload_json;
};

// An event as it reached a page listener.
struct DeliveredEvent {
  std::string webview;
  std::string event;
  std::uint64_t listener_id = 0;
  std::string payload_json;
};

class FakeApp : public App {
 public:
  explicit FakeApp(AppBuilder builder);
  ~FakeApp() override;

  // What `run` does before its loop: creates the windows of the configuration, runs the setup
  // hook and reports the ready event to `handler` (kept for later events). Returns the setup
  // hook's error.
  Status start(RunEventHandler handler = {});

  // Calls a command as the page of `caller` would, waiting for a spawned command's answer while
  // running the calls it posts to the main thread. A command key such as "event:listen" is a
  // shell command.
  CommandAnswer invoke(std::string_view command, std::string args_json = "{}",
                       PageCaller caller = local_main_page());
  // The same without waiting: `reply` gets the answer on whichever thread produced it.
  void invoke_async(std::string_view command, std::string args_json, PageCaller caller,
                    std::function<void(CommandAnswer)> reply);
  // The page of the window `main` on the application's own origin.
  static PageCaller local_main_page();

  // Every `emit` in order, and every delivery to a page listener.
  std::vector<EmittedEvent> emitted() const;
  std::vector<DeliveredEvent> delivered() const;

  // Runs the calls posted to the main thread so far (and those they post); returns how many.
  std::size_t run_posted();
  // Waits up to `timeout` for a posted call and runs what is queued then; returns how many ran.
  std::size_t run_posted_for(std::chrono::milliseconds timeout);

  // An exit request as the loop raises it: no code when the last window closed. Returns true
  // when the handler let it through; the exit event then follows and exit_code() is set.
  bool request_exit(std::optional<int> code);
  // Clicks a window's close button: hides it and, when no window stays visible, raises an exit
  // request without a code (the GTK backend does the same).
  void close_window(std::string_view label);
  std::optional<int> exit_code() const { return exit_code_; }

  // Serves a request path of the page as the backend would (a fresh nonce per load).
  Result<std::optional<ServedAsset>> load(std::string_view path) const;

  FakeWindow* fake_window(std::string_view label);

  // App
  Status post_to_main_thread(std::function<void()> fn) override;
  Window* window(std::string_view label) override { return fake_window(label); }
  void exit(int code) override;
  // Runs start() and then the posted calls until an exit request passes.
  int run(RunEventHandler handler) override;

 protected:
  void deliver_event(const std::string& webview, std::string_view event, std::uint64_t listener_id,
                     const std::string& payload_json) override;
  void note_emit(std::string_view event, const std::string& payload_json) override;

 private:
  RunEventHandler handler_;
  std::vector<std::unique_ptr<FakeWindow>> windows_;
  std::optional<int> exit_code_;
  bool ended_ = false;

  mutable std::mutex mutex_;
  std::condition_variable posted_cv_;
  std::deque<std::function<void()>> posted_;
  std::vector<EmittedEvent> emitted_;
  std::vector<DeliveredEvent> delivered_;
};

}  // namespace wendlow::shell
