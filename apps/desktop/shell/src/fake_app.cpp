#include <future>

#include "wendlow/shell/fake.hpp"

namespace wendlow::shell {

Status FakeWindow::show() {
  ++show_calls_;
  if (fail_) return Error("show failed");
  visible_ = true;
  return {};
}

Status FakeWindow::hide() {
  if (fail_) return Error("hide failed");
  visible_ = false;
  focused_ = false;
  return {};
}

Status FakeWindow::set_focus() {
  ++focus_calls_;
  if (fail_) return Error("focus failed");
  focused_ = visible_;
  return {};
}

FakeApp::FakeApp(AppBuilder builder) : App(std::move(builder)) {}

FakeApp::~FakeApp() {
  // Close the queue and drop what waits in it (which wakes a command waiting in post_and_wait),
  // then let the spawned commands finish.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    dropped.swap(posted_);
  }
  dropped.clear();
  reap_command_threads(true);
}

PageCaller FakeApp::local_main_page() { return PageCaller{}; }

Status FakeApp::start(RunEventHandler handler) {
  handler_ = std::move(handler);
  for (const auto& w : config().windows) {
    if (w.create) windows_.push_back(std::make_unique<FakeWindow>(w));
  }
  if (Status s = run_setup(); !s.ok()) return s;
  RunEvent ready(RunEvent::Kind::kReady);
  if (handler_) handler_(*this, ready);
  return {};
}

CommandAnswer FakeApp::invoke(std::string_view command, std::string args_json, PageCaller caller) {
  if (caller.url.empty()) caller.url = config().origin() + "/index.html";
  auto promise = std::make_shared<std::promise<CommandAnswer>>();
  std::future<CommandAnswer> answer = promise->get_future();
  handle_page_call(caller, command, std::move(args_json),
                   [promise](CommandAnswer a) { promise->set_value(std::move(a)); });
  while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    run_posted_for(std::chrono::milliseconds(10));
  }
  return answer.get();
}

void FakeApp::invoke_async(std::string_view command, std::string args_json, PageCaller caller,
                           std::function<void(CommandAnswer)> reply) {
  if (caller.url.empty()) caller.url = config().origin() + "/index.html";
  handle_page_call(caller, command, std::move(args_json), std::move(reply));
}

std::vector<EmittedEvent> FakeApp::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::vector<DeliveredEvent> FakeApp::delivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

void FakeApp::deliver_event(const std::string& webview, std::string_view event,
                            std::uint64_t listener_id, const std::string& payload_json) {
  std::lock_guard lock(mutex_);
  delivered_.push_back({webview, std::string(event), listener_id, payload_json});
}

void FakeApp::note_emit(std::string_view event, const std::string& payload_json) {
  std::lock_guard lock(mutex_);
  emitted_.push_back({std::string(event), payload_json});
}

Status FakeApp::post_to_main_thread(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (ended_) return Error("the event loop has ended");
  posted_.push_back(std::move(fn));
  posted_cv_.notify_all();
  return {};
}

std::size_t FakeApp::run_posted() { return run_posted_for(std::chrono::milliseconds(0)); }

std::size_t FakeApp::run_posted_for(std::chrono::milliseconds timeout) {
  std::size_t ran = 0;
  {
    std::unique_lock lock(mutex_);
    if (posted_.empty() && timeout.count() > 0) {
      posted_cv_.wait_for(lock, timeout, [&] { return !posted_.empty(); });
    }
  }
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) break;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
    ++ran;
  }
  return ran;
}

bool FakeApp::request_exit(std::optional<int> code) {
  RunEvent request(RunEvent::Kind::kExitRequested, code);
  if (handler_) handler_(*this, request);
  if (request.exit_prevented()) return false;
  exit_code_ = code.value_or(0);
  RunEvent end(RunEvent::Kind::kExit, exit_code_);
  if (handler_) handler_(*this, end);
  std::lock_guard lock(mutex_);
  ended_ = true;
  return true;
}

void FakeApp::close_window(std::string_view label) {
  FakeWindow* w = fake_window(label);
  if (!w) return;
  (void)w->hide();
  for (const auto& other : windows_) {
    if (other->is_visible()) return;
  }
  request_exit(std::nullopt);
}

void FakeApp::exit(int code) {
  // The request is raised on the main thread, as the loop does.
  (void)post_to_main_thread([this, code] { request_exit(code); });
}

int FakeApp::run(RunEventHandler handler) {
  if (Status s = start(std::move(handler)); !s.ok()) {
    std::fprintf(stderr, "error while running the application: %s\n", s.error().what().c_str());
    return 101;
  }
  while (!exit_code_) run_posted_for(std::chrono::milliseconds(50));
  return *exit_code_;
}

Result<std::optional<ServedAsset>> FakeApp::load(std::string_view path) const {
  if (!config().assets) return std::optional<ServedAsset>{};
  return serve_asset(*config().assets, config().content_security_policy, path,
                     config().nonce_source);
}

FakeWindow* FakeApp::fake_window(std::string_view label) {
  for (const auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

}  // namespace wendlow::shell
