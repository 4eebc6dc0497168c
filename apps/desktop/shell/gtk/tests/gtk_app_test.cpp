// The GTK backend with a real web view on a private X server (skipped when Xvfb is missing): a
// test page reports what the shell let it do.
#include "wendlow/shell/gtk_app.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// The toolkit keeps caches for the process's life (fonts, the script engine's heap); they are not
// leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libwebkit2gtk-4.1.so\n"
         "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n";
}

namespace wendlow::shell {
namespace {

// An X server of its own for the whole test program.
class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string fd_arg = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",        "-displayfd", fd_arg.c_str(), "-screen", "0",
                          "1024x768x24", "-nolisten",  "tcp",          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc =
        posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      pid_ = 0;
      close(fds[0]);
      return;
    }
    std::string display;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    close(fds[0]);
    if (display.empty()) return;
    setenv("DISPLAY", (":" + display).c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    ready_ = true;
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  static bool ready() { return ready_; }

 private:
  pid_t pid_ = 0;
  static inline bool ready_ = false;
};

const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

class Pages : public AssetProvider {
 public:
  std::map<std::string, std::string, std::less<>> files;
  std::optional<std::string> get(std::string_view key) const override {
    const auto it = files.find(key);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  std::vector<CspHash> csp_hashes(std::string_view) const override { return {}; }
};

constexpr std::string_view kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; object-src 'none'; frame-src 'none'; "
    "base-uri 'none'";

// What the page does, in order; each step's outcome lands in `r`, which it reports at the end.
constexpr std::string_view kScript = R"JS(
const invoke = window.__WENDLOW__.core.invoke;
const listen = window.__WENDLOW__.event.listen;
(async () => {
  const r = {};
  r.inline_script_ran = window.inlineRan === true;
  r.style_nonce = document.getElementById('st').nonce;
  r.echo = await invoke('echo', { x: [1, 'two'] });
  try { await invoke('window:set_size'); r.acl = 'admitted'; } catch (e) { r.acl = e; }
  try { await invoke('Echo'); r.not_found = 'answered'; } catch (e) { r.not_found = e; }
  r.popup_refused = window.open('wendlow://localhost/index.html') === null;
  r.event = await new Promise((resolve) => {
    listen('ping', (e) => resolve(e.payload)).then(() => invoke('emit_ping'));
  });
  try {
    r.page_policy = (await fetch('./index.html')).headers.get('content-security-policy');
    r.script_policy = (await fetch('./main.js')).headers.get('content-security-policy');
    r.missing_policy = (await fetch('./missing.js')).headers.get('content-security-policy');
  } catch (e) { r.page_policy = 'fetch failed: ' + e; }
  await invoke('report', r);
  location.href = 'https://example.invalid/';
  setTimeout(() => invoke('done', { href: location.href }), 500);
})().catch((e) => invoke('report', { failed: String(e) }).then(() => invoke('done', {})));
)JS";

std::string text(const boost::json::value& v) {
  return v.is_string() ? std::string(v.get_string()) : boost::json::serialize(v);
}

struct Outcome {
  std::mutex mutex;
  std::string report;
  std::string done;
};

TEST(GtkApp, ServesThePageBridgesItsCallsAndRefusesWhatItMayNotDo) {
  if (!XvfbEnvironment::ready()) GTEST_SKIP() << "Xvfb is not available";
  auto pages = std::make_shared<Pages>();
  pages->files["/index.html"] =
      "<!doctype html><html><head><meta charset=\"utf-8\"><style id=\"st\" nonce=\"" +
      std::string(kStyleNoncePlaceholder) +
      "\">body{margin:0}</style></head><body><p>test</p>"
      "<script>window.inlineRan = true;</script><script src=\"./main.js\"></script></body></html>";
  pages->files["/main.js"] = std::string(kScript);

  AppBuilder b;
  AppConfig& c = b.config();
  c.product_name = "Shell Test";
  WindowConfig w;
  w.title = "Shell Test";
  w.width = 300;
  w.height = 200;
  w.resizable = false;
  w.visible = true;
  c.windows.push_back(w);
  c.content_security_policy = std::string(kPolicy);
  c.assets = pages;
  c.nonce_source = []() -> Result<std::string> { return std::string("12345"); };
  c.grant_decision = [](const GrantRequest& r) -> Result<void, std::string> {
    if (r.local && r.window == "main" && r.command == "event:listen") return {};
    return "Command " + std::string(r.command) + " not allowed by ACL";
  };
  auto outcome = std::make_shared<Outcome>();
  b.command("echo", CommandKind::kInline,
            [](const CommandRequest& r) -> CommandAnswer { return r.args_json(); });
  b.command("emit_ping", CommandKind::kSpawned, [](const CommandRequest& r) -> CommandAnswer {
    r.app().emit("ping", "42");
    return json_null();
  });
  b.command("report", CommandKind::kInline, [outcome](const CommandRequest& r) -> CommandAnswer {
    std::lock_guard lock(outcome->mutex);
    outcome->report = r.args_json();
    return json_null();
  });
  b.command("done", CommandKind::kInline, [outcome](const CommandRequest& r) -> CommandAnswer {
    {
      std::lock_guard lock(outcome->mutex);
      outcome->done = r.args_json();
    }
    r.app().exit(0);
    return json_null();
  });
  auto app = build_gtk_app(std::move(b));
  ASSERT_TRUE(app.ok()) << app.error().what();

  // A watchdog: a page that never reports must not hang the test.
  std::atomic<bool> finished{false};
  App* raw = app->get();
  std::thread watchdog([&] {
    for (int i = 0; i < 300 && !finished; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!finished) raw->exit(7);
  });
  std::vector<RunEvent::Kind> events;
  const int code = (*app)->run([&](App&, RunEvent& e) { events.push_back(e.kind()); });
  finished = true;
  watchdog.join();
  ASSERT_EQ(code, 0) << "the page did not finish; report: " << outcome->report;
  EXPECT_EQ(events.front(), RunEvent::Kind::kReady);

  const boost::json::object r = boost::json::parse(outcome->report).as_object();
  ASSERT_FALSE(r.contains("failed")) << outcome->report;
  EXPECT_EQ(r.at("inline_script_ran"), false);
  EXPECT_EQ(text(r.at("style_nonce")), "12345");
  EXPECT_EQ(boost::json::serialize(r.at("echo")), R"({"x":[1,"two"]})");
  EXPECT_EQ(text(r.at("acl")), "Command window:set_size not allowed by ACL");
  EXPECT_EQ(text(r.at("not_found")), command_not_found_text("Echo"));
  EXPECT_EQ(r.at("popup_refused"), true);
  EXPECT_EQ(r.at("event"), 42);
  // Every response carries the policy; the page's has its nonce.
  EXPECT_EQ(text(r.at("script_policy")), kPolicy);
  EXPECT_EQ(text(r.at("missing_policy")), kPolicy);
  EXPECT_EQ(text(r.at("page_policy")),
            "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-12345'; object-src "
            "'none'; frame-src 'none'; base-uri 'none'");
  // The navigation away was refused: the page stayed on the application's origin.
  const boost::json::object done = boost::json::parse(outcome->done).as_object();
  EXPECT_EQ(text(done.at("href")), "wendlow://localhost/index.html");
}

// The window processes of this test program: children named wendlow-window.
std::vector<pid_t> window_processes() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid() && state != 'Z' &&
        line.substr(open + 1, close - open - 1) == "wendlow-window") {
      found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return found;
}

// What the lifecycle test saw, shared with the log handler (GLib keeps the first handler it is
// given for the process's life).
struct Lifecycle {
  std::mutex mutex;
  std::vector<pid_t> loads;  // the window process of each page load
  std::vector<std::string> errors;
  std::string failure;
  App* app = nullptr;
  bool hid = false;
  bool killed = false;
};

TEST(GtkApp, ShowsTheWindowInAProcessThatEndsOnHideAndComesBackAfterACrash) {
  if (!XvfbEnvironment::ready()) GTEST_SKIP() << "Xvfb is not available";
  auto pages = std::make_shared<Pages>();
  pages->files["/index.html"] =
      "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><p>lifecycle</p>"
      "<script src=\"./main.js\"></script></body></html>";
  pages->files["/main.js"] = "window.__WENDLOW__.core.invoke('loaded', {});";

  auto seen = std::make_shared<Lifecycle>();
  AppBuilder b;
  AppConfig& c = b.config();
  c.product_name = "Shell Test";
  WindowConfig w;
  w.title = "Shell Test";
  w.width = 300;
  w.height = 200;
  c.windows.push_back(w);
  c.content_security_policy = std::string(kPolicy);
  c.assets = pages;
  c.log_handler = [seen](ShellLogLevel level, std::string_view, std::string_view message) {
    if (level != ShellLogLevel::kError && message.find("a window process ended") != 0) return;
    std::lock_guard lock(seen->mutex);
    if (level == ShellLogLevel::kError) seen->errors.emplace_back(message);
    App* app = seen->app;
    if (app == nullptr) return;
    // Hidden (its process ended) or crashed: shown again, from the loop.
    (void)app->post_to_main_thread([app] { (void)app->window("main")->show(); });
  };
  b.command("loaded", CommandKind::kInline, [seen](const CommandRequest& r) -> CommandAnswer {
    const std::vector<pid_t> now = window_processes();
    Window* window = r.app().window("main");
    std::lock_guard lock(seen->mutex);
    if (now.size() != 1) {
      seen->failure = "window processes: " + std::to_string(now.size());
      r.app().exit(3);
      return json_null();
    }
    seen->loads.push_back(now.front());
    switch (seen->loads.size()) {
      case 1:
        // Hidden: its process ends, and the log handler shows the window again.
        seen->hid = true;
        (void)window->hide();
        if (window->is_visible()) seen->failure = "visible after hide";
        break;
      case 2:
        // The process dies under the window: the loop goes on, and the window is shown again.
        seen->killed = true;
        kill(now.front(), SIGKILL);
        break;
      default:
        r.app().exit(0);
    }
    return json_null();
  });
  auto app = build_gtk_app(std::move(b));
  ASSERT_TRUE(app.ok()) << app.error().what();
  App* raw = app->get();
  {
    std::lock_guard lock(seen->mutex);
    seen->app = raw;
  }
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !finished; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!finished) raw->exit(7);
  });
  const int code = (*app)->run([](App&, RunEvent& e) {
    // Only an exit with a code ends this test's loop.
    if (e.kind() == RunEvent::Kind::kExitRequested && !e.exit_code()) e.prevent_exit();
  });
  finished = true;
  watchdog.join();
  std::lock_guard lock(seen->mutex);
  seen->app = nullptr;
  ASSERT_EQ(code, 0) << seen->failure << "; loads: " << seen->loads.size();
  ASSERT_EQ(seen->loads.size(), 3u);
  // A new process for each showing; the hidden one and the killed one are gone.
  EXPECT_NE(seen->loads[0], seen->loads[1]);
  EXPECT_NE(seen->loads[1], seen->loads[2]);
  EXPECT_NE(kill(seen->loads[0], 0), 0);
  EXPECT_NE(kill(seen->loads[1], 0), 0);
  // Only the crash is an error.
  ASSERT_EQ(seen->errors.size(), 1u);
  EXPECT_NE(seen->errors[0].find("ended unexpectedly"), std::string::npos) << seen->errors[0];
  EXPECT_NE(seen->errors[0].find("signal 9"), std::string::npos) << seen->errors[0];
  app->reset();
  // Quit ended the last one too.
  EXPECT_TRUE(window_processes().empty());
  EXPECT_NE(kill(seen->loads[2], 0), 0);
}

}  // namespace
}  // namespace wendlow::shell
