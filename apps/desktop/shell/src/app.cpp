#include "wendlow/shell/app.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <condition_variable>
#include <cstdio>
#include <exception>

namespace wendlow::shell {
namespace {

constexpr std::string_view kEventModule = "event";

// The URL's scheme and authority ("wendlow://localhost" of "wendlow://localhost/index.html").
std::string_view origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const auto path = url.find_first_of("/?#", scheme_end + 3);
  return url.substr(0, path == std::string_view::npos ? url.size() : path);
}

}  // namespace

bool url_on_origin(std::string_view url, std::string_view origin) {
  return origin_of(url) == origin;
}

std::string command_key(std::string_view module, std::string_view command) {
  std::string key(module);
  key += ':';
  key += command;
  return key;
}

std::string missing_state_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " needs the managed state `" + std::string(key) +
         "`, which is not registered";
}

std::string command_not_found_text(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

App::App(AppBuilder builder)
    : config_(std::move(builder.config())),
      commands_(builder.commands()),
      setup_(builder.setup_hook()) {}

App::~App() { reap_command_threads(true); }

bool App::manage_any(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(state_mutex_);
  return state_.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> App::find_state(std::type_index type) const {
  std::lock_guard lock(state_mutex_);
  const auto it = state_.find(type);
  return it == state_.end() ? nullptr : it->second;
}

void App::emit(std::string_view event, std::string payload_json) {
  note_emit(event, payload_json);
  std::vector<std::pair<std::uint64_t, std::string>> targets;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [id, l] : listeners_) {
      if (l.event == event) targets.emplace_back(id, l.webview);
    }
  }
  for (const auto& [id, webview] : targets) deliver_event(webview, event, id, payload_json);
}

Status App::post_and_wait(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return {};
  }
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto wait = std::make_shared<Wait>();
  // The posted call owns `fn` and the wait record, so a loop that drops queued calls at its end
  // without running them still wakes the waiter (through the guard's destructor).
  struct Guard {
    std::shared_ptr<Wait> w;
    std::function<void()> fn;
    ~Guard() {
      if (!w) return;
      std::lock_guard lock(w->m);
      w->done = true;
      w->cv.notify_all();
    }
  };
  auto guard = std::make_shared<Guard>();
  guard->w = wait;
  guard->fn = std::move(fn);
  auto ran = std::make_shared<std::atomic<bool>>(false);
  Status posted = post_to_main_thread([guard, ran]() mutable {
    guard->fn();
    ran->store(true);
    guard.reset();
  });
  if (!posted.ok()) return posted;
  guard.reset();
  std::unique_lock lock(wait->m);
  wait->cv.wait(lock, [&] { return wait->done; });
  if (!ran->load()) return Error("the event loop ended before the call ran");
  return {};
}

void App::add_exit_cleanup(std::function<void()> fn) {
  std::lock_guard lock(exit_cleanup_mutex_);
  exit_cleanup_.push_back(std::move(fn));
}

void App::run_exit_cleanup() {
  std::vector<std::function<void()>> steps;
  {
    std::lock_guard lock(exit_cleanup_mutex_);
    steps.swap(exit_cleanup_);
  }
  if (steps.empty()) return;
  // A loop that has ended runs nothing any more; its own teardown has done the same work.
  (void)post_and_wait([&steps] {
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
  });
}

bool App::is_local_url(std::string_view url) const { return url_on_origin(url, config_.origin()); }

void App::forget_listeners(std::string_view webview) {
  std::lock_guard lock(listeners_mutex_);
  std::erase_if(listeners_, [&](const auto& entry) { return entry.second.webview == webview; });
}

void App::log(ShellLogLevel level, std::string_view message) const {
  if (config_.log_handler) {
    config_.log_handler(level, "wendlow_shell", message);
  } else if (level <= ShellLogLevel::kWarn) {
    std::fprintf(stderr, "wendlow_shell: %.*s\n", static_cast<int>(message.size()), message.data());
  }
}

void App::handle_page_call(const PageCaller& caller, std::string_view command,
                           std::string args_json, std::function<void(CommandAnswer)> reply) {
  const bool local = is_local_url(caller.url);
  // Only the application's own page in its main window reaches anything.
  if (!local || caller.window != "main") {
    log(ShellLogLevel::kWarn, "refused a call of " + std::string(command) +
                                  " from a page that is "
                                  "not the application's own page in its main window");
    reply(command_error("command " + std::string(command) + " not allowed from this page"));
    return;
  }
  const auto sep = command.find(':');
  if (sep != std::string_view::npos) {
    // A shell command: granted or refused by the application's table, and only the event
    // module's listen and unlisten have a handler at all.
    const GrantRequest request{command, caller.window, caller.webview, local};
    if (!config_.grant_decision) {
      reply(command_error("Command " + std::string(command) + " not allowed by ACL"));
      return;
    }
    auto verdict = config_.grant_decision(request);
    if (!verdict.ok()) {
      reply(command_error(verdict.error()));
      return;
    }
    reply(handle_event_command(caller, command, args_json));
    return;
  }
  const auto it = commands_.find(command);
  if (it == commands_.end()) {
    reply(command_error(command_not_found_text(command)));
    return;
  }
  CommandRequest request(*this, std::string(command), std::move(args_json), caller.window);
  if (it->second.kind == CommandKind::kInline) {
    reply(it->second.fn(request));
    return;
  }
  // Spawned: a thread of its own, so a long wait (a sign-in) never blocks the loop.
  reap_command_threads(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  CommandFn fn = it->second.fn;
  std::lock_guard lock(threads_mutex_);
  threads_.push_back(
      {std::thread(
           [fn = std::move(fn), request = std::move(request), reply = std::move(reply), done]() {
             CommandAnswer answer = command_error("command " + request.name() + " failed");
             try {
               answer = fn(request);
             } catch (const std::exception& e) {
               answer = command_error("command " + request.name() + " failed: " + e.what());
             }
             reply(std::move(answer));
             done->store(true);
           }),
       done});
}

CommandAnswer App::handle_event_command(const PageCaller& caller, std::string_view name,
                                        const std::string& args_json) {
  const auto sep = name.find(':');
  const std::string_view module = name.substr(0, sep);
  const std::string_view command = name.substr(sep + 1);
  if (module != kEventModule || (command != "listen" && command != "unlisten")) {
    return command_error(command_not_found_text(name));
  }
  boost::system::error_code ec;
  const boost::json::value args = boost::json::parse(args_json, ec);
  const auto* obj = ec ? nullptr : args.if_object();
  const auto* event = obj ? obj->if_contains("event") : nullptr;
  if (!event || !event->is_string() || event->get_string().empty()) {
    return command_error("command " + std::string(name) + " needs an event name");
  }
  std::lock_guard lock(listeners_mutex_);
  if (command == "listen") {
    const std::uint64_t id = next_listener_++;
    listeners_[id] = {caller.webview, std::string(event->get_string())};
    return std::to_string(id);
  }
  const auto* id = obj->if_contains("id");
  if (id && id->is_int64()) {
    const auto it = listeners_.find(static_cast<std::uint64_t>(id->get_int64()));
    if (it != listeners_.end() && it->second.webview == caller.webview) listeners_.erase(it);
  }
  return json_null();
}

Status App::run_setup() {
  if (!setup_) return {};
  return setup_(*this);
}

void App::reap_command_threads(bool all) {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(threads_mutex_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (all || it->done->load()) {
        finished.push_back(std::move(it->thread));
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& t : finished) t.join();
}

}  // namespace wendlow::shell
