#pragma once
// A set-up application on the fake shell for the tray's tests: private state, configuration and
// home folders, a fake tray, start-at-login facility and opener, captured log events, and the
// background tasks kept so that they can be joined.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "wendlow/desktop/attempt.hpp"
#include "wendlow/desktop/log_event.hpp"
#include "wendlow/desktop/setup.hpp"
#include "wendlow/desktop/state.hpp"
#include "wendlow/desktop/tasks.hpp"
#include "wendlow/desktop/update.hpp"
#include "wendlow/embedder/connection.hpp"
#include "wendlow/embedder/endpoints.hpp"
#include "wendlow/embedder/secret_store.hpp"
#include "wendlow/embedder/state_dir.hpp"
#include "wendlow/platform/autostart.hpp"
#include "wendlow/platform/memory_credential_store.hpp"
#include "wendlow/platform/opener.hpp"
#include "wendlow/platform/testing/scoped_env.hpp"
#include "wendlow/platform/testing/temp_dir.hpp"
#include "wendlow/shell/fake.hpp"
#include "wendlow/shell/fake_tray.hpp"

namespace wendlow::desktop::testing {

using platform::testing::ScopedEnv;
using platform::testing::TempDir;

class FakeAutostart : public platform::Autostart {
 public:
  Result<bool> is_enabled() override {
    std::lock_guard lock(mutex_);
    if (fail_read) return Error(*fail_read);
    return enabled;
  }
  Status enable() override { return set(true); }
  Status disable() override { return set(false); }

  std::mutex mutex_;
  bool enabled = false;
  std::optional<std::string> fail_read;
  std::optional<std::string> fail_change;
  int changes = 0;

 private:
  Status set(bool on) {
    std::lock_guard lock(mutex_);
    ++changes;
    if (fail_change) return Error(*fail_change);
    enabled = on;
    return {};
  }
};

class FakeOpener : public platform::Opener {
 public:
  Status open_url(std::string_view url) override {
    opened.push_back(std::string(url));
    if (fail) return Error(*fail);
    return {};
  }
  Status open_path(const std::filesystem::path& path) override {
    opened.push_back(path.string());
    if (fail) return Error(*fail);
    return {};
  }
  std::vector<std::string> opened;
  std::optional<std::string> fail;
};

class FakeUpdateHost : public UpdateHost {
 public:
  Status emit(std::string_view, std::string_view) override { return {}; }
  updater::RunningApp running_app() override { return {}; }
  void restart() override {}
  Result<std::unique_ptr<updater::Updater>> make_updater() override {
    return Error("no update host in tests");
  }
};

inline shell::AppBuilder fake_builder() {
  shell::AppBuilder b;
  shell::WindowConfig w;
  w.label = "main";
  w.visible = false;
  b.config().windows.push_back(w);
  return b;
}

class TrayApp {
 public:
  // `web_url` is the dashboard address the environment gives (none: unset). It is set here, before
  // the application starts, because the engine's and logging's threads read the environment while
  // it runs, and changing it under them is not safe.
  explicit TrayApp(std::optional<std::string_view> web_url = std::nullopt)
      : web_url_env{"WENDLOW_WEB_URL", web_url} {
    previous_sink_ = set_log_sink([this](const LogEvent& e) {
      std::lock_guard lock(logs_mutex_);
      logs_.push_back(e);
    });
  }

  ~TrayApp() {
    if (tray) tray->shut_down();
    // The bus and the engine's sender go with the application; the tasks then end by themselves.
    app.reset();
    std::vector<std::jthread> tasks;
    {
      std::lock_guard lock(tasks_mutex_);
      tasks.swap(tasks_);
    }
    tasks.clear();
    set_log_sink(std::move(previous_sink_));
  }

  // Setup with the fixture's folders: logging is left to the capture (nothing is installed).
  SetupOptions options() {
    SetupOptions o;
    o.logging.resolve_logs_dir = [this] { return logs_dir_in(config_dir.path()); };
    o.logging.install = [](LogSink) { return true; };
    o.logging.write_stderr = [this](std::string_view line) {
      stderr_lines.push_back(std::string(line));
    };
    o.resolve_app_data_dir = [this] { return app_data_dir_in(config_dir.path()); };
    o.connector.store = &store;
    // The engine's attempts use the same store and a cycle that uploads nothing anywhere.
    o.engine.sync.store = &store;
    o.engine.sync.run_cycle = [this](embedder::SyncCycleArgs) {
      ++cycles;
      return Result<std::vector<embedder::SourceOutcome>>(std::vector<embedder::SourceOutcome>{});
    };
    o.connector.sign_in = [this](std::string_view, std::string_view ingest) {
      return sign_in(ingest);
    };
    return o;
  }
  // Builds the application with `hook` as its setup hook and starts it (windows, setup, ready).
  Status start_hook(std::function<Status(shell::App&)> hook) {
    auto builder = fake_builder();
    if (customize) customize(builder);
    builder.setup(std::move(hook));
    app = std::make_unique<shell::FakeApp>(std::move(builder));
    tray = std::make_shared<shell::FakeTray>(*app);
    app->manage<shell::Tray>(tray);
    app->manage<platform::Autostart>(autostart);
    app->manage<platform::Opener>(opener);
    if (fake_update_host) app->manage<UpdateHost>(std::make_shared<FakeUpdateHost>());
    app->manage(std::make_shared<TaskSpawner>(TaskSpawner{[this](std::function<void()> task) {
      std::lock_guard lock(tasks_mutex_);
      tasks_.emplace_back(std::move(task));
    }}));
    return app->start([](shell::App&, shell::RunEvent&) {});
  }
  Status start_with(SetupOptions o) {
    return start_hook([o = std::move(o)](shell::App& a) mutable { return setup_app(a, o); });
  }
  Status setup() { return start_with(options()); }

  // Runs posted calls until `done` holds, or 30 seconds pass: a loaded machine under the sanitizers
  // can take seconds for a sign-in that normally takes milliseconds.
  bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      app->run_posted_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::shared_ptr<AppStateBus> bus() const { return app->state<AppStateBus>(); }

  void write_connection(const std::string& org_id) {
    ASSERT_TRUE(embedder::save_connection(
        state_dir.path(), embedder::Connection{org_id, "col", "https://backend.example.test",
                                               "http://127.0.0.1:9", 4102444800000}));
    ASSERT_TRUE(embedder::store_collector_secret(store, org_id, "secret"));
  }

  std::vector<LogEvent> logs(std::string_view target = {}) {
    std::lock_guard lock(logs_mutex_);
    std::vector<LogEvent> out;
    for (const auto& e : logs_) {
      if (target.empty() || e.target == target) out.push_back(e);
    }
    return out;
  }
  bool logged(std::string_view message) {
    for (const auto& e : logs()) {
      if (e.message == message) return true;
    }
    return false;
  }

  // The sign-in the connector runs: stores a connection for "org_signed" unless told to fail or
  // to wait for `release_sign_in`.
  embedder::LoginResult sign_in(std::string_view ingest) {
    ++sign_ins;
    if (hold_sign_in) {
      std::unique_lock lock(sign_in_mutex_);
      sign_in_cv_.wait(lock, [this] { return !hold_sign_in; });
    }
    if (fail_sign_in) return Error(*fail_sign_in);
    embedder::Connection c{"org_signed", "col", "https://backend.example.test", std::string(ingest),
                           4102444800000};
    if (auto st = embedder::store_collector_secret(store, c.org_id, "secret"); !st) {
      return std::move(st).error();
    }
    if (auto st = embedder::save_connection(state_dir.path(), c); !st) return std::move(st).error();
    return c;
  }
  void release_sign_in() {
    {
      std::lock_guard lock(sign_in_mutex_);
      hold_sign_in = false;
    }
    sign_in_cv_.notify_all();
  }

  TempDir state_dir;
  TempDir config_dir;
  TempDir home_dir;
  ScopedEnv state_env{"WENDLOW_STATE_DIR", state_dir.path().string()};
  ScopedEnv config_env{"XDG_CONFIG_HOME", config_dir.path().string()};
  ScopedEnv home_env{"HOME", home_dir.path().string()};
  ScopedEnv no_secret{"WENDLOW_COLLECTOR_SECRET", std::nullopt};
  ScopedEnv web_url_env;
  ScopedEnv ingest_env{"WENDLOW_INGEST_URL", "http://127.0.0.1:9"};
  ScopedEnv site_env{"WENDLOW_CONVEX_SITE_URL", "http://127.0.0.1:9"};
  platform::MemoryCredentialStore store;
  std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
  std::vector<std::string> stderr_lines;
  std::atomic<int> sign_ins{0};
  std::atomic<int> cycles{0};
  std::atomic<bool> hold_sign_in{false};
  std::optional<std::string> fail_sign_in;

  // Before start: false leaves the update host to setup; `customize` adds to the builder (the
  // commands, the grant decision).
  bool fake_update_host = true;
  std::function<void(shell::AppBuilder&)> customize;

  std::unique_ptr<shell::FakeApp> app;
  std::shared_ptr<shell::FakeTray> tray;

 private:
  std::mutex logs_mutex_;
  std::vector<LogEvent> logs_;
  LogSink previous_sink_;
  std::mutex tasks_mutex_;
  std::vector<std::jthread> tasks_;
  std::mutex sign_in_mutex_;
  std::condition_variable sign_in_cv_;
};

}  // namespace wendlow::desktop::testing
