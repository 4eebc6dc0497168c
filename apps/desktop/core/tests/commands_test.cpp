#include "wendlow/desktop/commands.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "wendlow/desktop/connector.hpp"
#include "wendlow/desktop/engine.hpp"
#include "wendlow/desktop/error_ring.hpp"
#include "wendlow/desktop/log_event.hpp"
#include "wendlow/desktop/settings.hpp"
#include "wendlow/desktop/testing/fake_engine_clock.hpp"
#include "wendlow/desktop/update.hpp"
#include "wendlow/embedder/connection.hpp"
#include "wendlow/embedder/secret_store.hpp"
#include "wendlow/platform/memory_credential_store.hpp"
#include "wendlow/platform/testing/scoped_env.hpp"
#include "wendlow/platform/testing/temp_dir.hpp"
#include "wendlow/shell/fake.hpp"

namespace wendlow::desktop {
namespace {

using embedder::Connection;
using embedder::kCredentialService;
using platform::testing::ScopedEnv;
using platform::testing::TempDir;
using shell::CommandAnswer;

constexpr std::int64_t kNow = 1'700'000'000'000;

struct RecordingOpener : platform::UrlOpener {
  std::mutex mu;
  std::vector<std::string> urls;
  std::optional<Error> fail;
  Status open_url(std::string_view url) override {
    std::lock_guard lock(mu);
    urls.emplace_back(url);
    if (fail) return *fail;
    return {};
  }
};

// A gate the fake sign-in waits at, so a test can hold the connector's lock.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;
  void wait_entered() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  void pass() {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
};

std::string text_of(const CommandAnswer& a) { return a.ok() ? a.value() : a.error().text; }

class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest()
      : state_env_("WENDLOW_STATE_DIR", state_.path().string()),
        home_env_("HOME", home_.path().string()),
        profile_env_("USERPROFILE", std::nullopt),
        web_env_("WENDLOW_WEB_URL", std::nullopt),
        secret_env_("WENDLOW_COLLECTOR_SECRET", std::nullopt) {
    previous_sink_ = set_log_sink([this](const LogEvent& e) {
      std::lock_guard lock(log_mu_);
      logs_.push_back(e);
    });
  }
  ~CommandsTest() override {
    app_.reset();
    set_log_sink(std::move(previous_sink_));
  }

  // Builds and starts the application with the commands and, unless `skip`, all managed state.
  void start(bool manage_state = true) {
    shell::AppBuilder b;
    shell::AppConfig cfg;
    cfg.product_name = "Wendlow Desktop";
    cfg.windows.push_back(shell::WindowConfig{});
    b.config(std::move(cfg));
    CommandOptions options;
    options.store = &store_;
    options.clock = [] { return kNow; };
    options.opener = &opener_;
    options.perform_update = [this](shell::App&,
                                    AppStateBus&) -> Result<std::string, shell::CommandError> {
      if (update_error_) return shell::CommandError{*update_error_};
      return std::string("0.1.25");
    };
    register_commands(b, options);
    app_ = std::make_unique<shell::FakeApp>(std::move(b));
    if (manage_state) {
      app_->manage(ring_);
      app_->manage(bus_);
      app_->manage(std::make_shared<EngineHandle>(handle_));
      ConnectorOptions co;
      co.store = &store_;
      co.sign_in = [this](std::string_view, std::string_view) -> embedder::LoginResult {
        sign_in_on_main_ = app_->on_main_thread();
        ++sign_ins_;
        if (gate_) gate_->pass();
        if (sign_in_error_) return Error(*sign_in_error_).context("login failed");
        Connection c{next_org_, "col", "https://backend.example.test",
                     "https://ingest.example.test", kNow + 1000};
        if (auto st = embedder::save_connection(state_.path(), c); !st)
          return std::move(st).error();
        if (auto st = embedder::store_collector_secret(store_, next_org_, "s3cret"); !st) {
          return std::move(st).error();
        }
        return c;
      };
      app_->manage(std::make_shared<Connector>(std::move(co)));
    }
    ASSERT_TRUE(app_->start().ok());
  }

  CommandAnswer call(std::string_view name) { return app_->invoke(name); }

  void write_record(const std::string& org, std::int64_t expires_at = kNow + 1) {
    ASSERT_TRUE(embedder::save_connection(
        state_.path(), Connection{org, "col", "https://backend.example.test", "", expires_at}));
  }
  void store_secret(const std::string& org) {
    ASSERT_TRUE(embedder::store_collector_secret(store_, org, "s3cret"));
  }
  bool record_exists() { return std::filesystem::exists(state_.path() / "connection.json"); }

  void touch(const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "{}\n";
  }

  TempDir state_;
  TempDir home_;
  ScopedEnv state_env_, home_env_, profile_env_, web_env_, secret_env_;
  platform::MemoryCredentialStore store_;
  RecordingOpener opener_;
  std::shared_ptr<AppStateBus> bus_ = std::make_shared<AppStateBus>();
  std::shared_ptr<ErrorRing> ring_ = std::make_shared<ErrorRing>();
  std::pair<EngineHandle, EngineReceiver> queue_ = engine_queue();
  EngineHandle handle_ = queue_.first;
  std::optional<std::string> update_error_;
  std::optional<std::string> sign_in_error_;
  std::string next_org_ = "org_new";
  Gate* gate_ = nullptr;
  std::atomic<int> sign_ins_{0};
  std::atomic<bool> sign_in_on_main_{true};
  std::unique_ptr<shell::FakeApp> app_;
  std::mutex log_mu_;
  std::vector<LogEvent> logs_;
  LogSink previous_sink_;
};

TEST_F(CommandsTest, ConnectionStatus) {
  start();
  EXPECT_EQ(text_of(call("connection_status")),
            "{\"connected\":false,\"org_id\":null,\"credential_present\":false,\"expired\":false,"
            "\"sync\":\"paused\",\"update\":{\"status\":\"idle\"}}");
  write_record("org_a", kNow);  // expires this very millisecond: expired
  store_secret("org_a");
  bus_->modify([](AppSnapshot& s) {
    s.status = SyncStatus::error("disk full");
    s.update = UpdateStatus::up_to_date("0.1.25");
  });
  EXPECT_EQ(text_of(call("connection_status")),
            "{\"connected\":true,\"org_id\":\"org_a\",\"credential_present\":true,\"expired\":true,"
            "\"sync\":\"error\",\"update\":{\"status\":\"upToDate\",\"version\":\"0.1.25\"}}");
  std::ofstream(state_.path() / "connection.json") << "{corrupt";
  EXPECT_EQ(text_of(call("connection_status")),
            "{\"connected\":false,\"org_id\":null,\"credential_present\":false,\"expired\":false,"
            "\"sync\":\"error\",\"update\":{\"status\":\"upToDate\",\"version\":\"0.1.25\"}}");
}

TEST_F(CommandsTest, DetectSourcesCountsUnderTheHomeFolder) {
  touch(home_.path() / ".claude/projects/p/a.jsonl");
  touch(home_.path() / ".claude/projects/p/deep/b.jsonl");
  touch(home_.path() / ".claude/projects/p/notes.txt");
  touch(home_.path() / ".codex/sessions/2025/c.jsonl");
  start();
  const std::string want =
      "[{\"source\":\"claude\",\"supported\":true,\"location\":\"~/.claude/projects\","
      "\"file_count\":2},{\"source\":\"codex\",\"supported\":true,\"location\":\"~/.codex/"
      "sessions\",\"file_count\":1},{\"source\":\"cursor\",\"supported\":true,\"location\":\"("
      "Cursor state store)\",\"file_count\":0}]";
  EXPECT_EQ(text_of(call("detect_sources")), want);
  {
    // USERPROFILE stands in when HOME is unset.
    ScopedEnv no_home("HOME", std::nullopt);
    ScopedEnv profile("USERPROFILE", home_.path().string());
    EXPECT_EQ(text_of(call("detect_sources")), want);
  }
  ScopedEnv no_home("HOME", std::nullopt);
  auto answer = call("detect_sources");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().text, "could not resolve home directory");
}

TEST_F(CommandsTest, StartLoginSignsInOffTheMainThreadAndAnswersTheOrganisation) {
  write_record("org_old");  // a connection exists: the sign-in still runs
  store_secret("org_old");
  start();
  EXPECT_EQ(text_of(call("start_login")), "\"org_new\"");
  EXPECT_EQ(sign_ins_, 1);
  EXPECT_FALSE(sign_in_on_main_);
  EXPECT_EQ(bus_->snapshot().org_id, "org_new");
}

TEST_F(CommandsTest, StartLoginFailures) {
  start();
  sign_in_error_ = "login timed out after 300s";
  auto failed = call("start_login");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "login failed: login timed out after 300s");
}

TEST_F(CommandsTest, ASignInNeverBlocksTheMainThreadAndASecondOneIsRefused) {
  start();
  Gate gate;
  gate_ = &gate;
  std::optional<CommandAnswer> first;
  std::mutex mu;
  app_->invoke_async("start_login", "{}", shell::FakeApp::local_main_page(), [&](CommandAnswer a) {
    std::lock_guard lock(mu);
    first = std::move(a);
  });
  gate.wait_entered();
  // The event loop still answers while the sign-in waits.
  EXPECT_TRUE(call("connection_status").ok());
  for (const char* name : {"start_login", "start_syncing", "run_sync"}) {
    auto busy = call(name);
    ASSERT_FALSE(busy.ok()) << name;
    EXPECT_EQ(busy.error().text, "a sign-in is already in progress") << name;
  }
  gate_ = nullptr;
  gate.release();
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(mu);
      if (first) break;
    }
    app_->run_posted_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(mu);
  ASSERT_TRUE(first);
  EXPECT_EQ(text_of(*first), "\"org_new\"");
}

TEST_F(CommandsTest, SyncCommandsSkipTheConnectorWhenConnected) {
  write_record("org_a");
  store_secret("org_a");
  start();
  Gate gate;
  gate_ = &gate;
  std::atomic<bool> done{false};
  // A forced sign-in (as from the tray) holds the connector's lock meanwhile.
  std::thread tray([&] {
    (void)app_->state<Connector>()->connect(*bus_, true);
    done = true;
  });
  gate.wait_entered();
  EXPECT_EQ(text_of(call("run_sync")), "null");
  EXPECT_EQ(text_of(call("start_syncing")), "null");
  gate.release();
  tray.join();
  EXPECT_EQ(sign_ins_, 1);
}

TEST_F(CommandsTest, SyncCommandsSignInFirstWhenNotConnected) {
  start();
  EXPECT_EQ(text_of(call("start_syncing")), "null");
  EXPECT_EQ(sign_ins_, 1);
  EXPECT_TRUE(record_exists());
  EXPECT_EQ(text_of(call("run_sync")), "null");
  EXPECT_EQ(sign_ins_, 1);  // now connected
  std::filesystem::remove(state_.path() / "connection.json");
  sign_in_error_ = "browser closed";
  auto failed = call("run_sync");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "login failed: browser closed");
}

TEST_F(CommandsTest, QueueCommandsAnswerNullAlsoAfterTheEngineHasEnded) {
  handle_ = EngineHandle();  // a sender whose engine is gone
  start();
  for (const char* name : {"pause", "resume"}) EXPECT_EQ(text_of(call(name)), "null") << name;
  write_record("org_a");
  store_secret("org_a");
  EXPECT_EQ(text_of(call("run_sync")), "null");
  EXPECT_EQ(text_of(call("disconnect")), "null");
}

// The queued commands as the engine receives them: their effects on the status and on the
// settings file.
TEST_F(CommandsTest, QueuedCommandsReachTheEngine) {
  testing::FakeEngineClock clock;  // no tick falls due during the test
  EngineEnv env;
  env.clock = &clock;
  env.sync.store = &store_;
  env.sync.run_cycle = [](embedder::SyncCycleArgs) {
    return Result<std::vector<embedder::SourceOutcome>>(std::vector<embedder::SourceOutcome>{});
  };
  const auto settings_path = state_.path() / "settings.json";
  StartedEngine engine = start_engine(settings_path, *bus_, env);
  handle_ = engine.handle;
  start();
  const auto until = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  };
  const auto saved = [&](bool syncing) {
    auto s = read_settings_file(settings_path);
    return s.ok() && std::filesystem::exists(settings_path) && s->syncing == syncing;
  };
  const auto status_is = [&](const SyncStatus& want) { return bus_->snapshot().status == want; };

  EXPECT_EQ(text_of(call("resume")), "null");
  EXPECT_TRUE(until([&] { return saved(true) && status_is(SyncStatus::watching()); }));
  EXPECT_EQ(text_of(call("pause")), "null");
  EXPECT_TRUE(until([&] { return saved(false) && status_is(SyncStatus::paused()); }));
  EXPECT_EQ(text_of(call("start_syncing")), "null");  // signs in first, then Start
  EXPECT_TRUE(until([&] { return saved(true) && status_is(SyncStatus::watching()); }));
  EXPECT_EQ(sign_ins_, 1);
  EXPECT_EQ(text_of(call("disconnect")), "null");  // queues Pause
  EXPECT_TRUE(until([&] { return saved(false) && status_is(SyncStatus::paused()); }));
  EXPECT_EQ(text_of(call("run_sync")), "null");  // signs in again, then SyncNow
  EXPECT_TRUE(until([&] { return saved(true); }));
  EXPECT_EQ(sign_ins_, 2);

  // Every sender goes, so the engine ends and its thread is joined.
  app_.reset();
  handle_ = EngineHandle();
  engine.handle = EngineHandle();
}

TEST_F(CommandsTest, DisconnectRemovesTheSecretAndTheRecord) {
  write_record("org_a");
  store_secret("org_a");
  start();
  bus_->modify([](AppSnapshot& s) { s.org_id = "org_a"; });
  EXPECT_EQ(text_of(call("disconnect")), "null");
  EXPECT_FALSE(record_exists());
  EXPECT_FALSE(store_.raw(kCredentialService, "org_a"));
  EXPECT_EQ(bus_->snapshot().org_id, std::nullopt);
}

TEST_F(CommandsTest, DisconnectWithoutARecordOrWithoutASecret) {
  start();
  bus_->modify([](AppSnapshot& s) { s.org_id = "stale"; });
  EXPECT_EQ(text_of(call("disconnect")), "null");
  EXPECT_EQ(bus_->snapshot().org_id, std::nullopt);
  write_record("org_b");  // no secret stored: the record still goes
  EXPECT_EQ(text_of(call("disconnect")), "null");
  EXPECT_FALSE(record_exists());
}

TEST_F(CommandsTest, DisconnectFailuresAnswerTheWholeChainAndStop) {
  start();
  std::ofstream(state_.path() / "connection.json") << "{corrupt";
  bus_->modify([](AppSnapshot& s) { s.org_id = "org_kept"; });
  auto parse = call("disconnect");
  ASSERT_FALSE(parse.ok());
  const std::string path = (state_.path() / "connection.json").string();
  EXPECT_TRUE(parse.error().text.starts_with("parse " + path + ": ")) << parse.error().text;
  EXPECT_TRUE(record_exists());
  EXPECT_EQ(bus_->snapshot().org_id, "org_kept");  // not refreshed

  write_record("org_a");
  store_secret("org_a");
  store_.fail_with(Error("the keyring is locked"));
  auto removal = call("disconnect");
  ASSERT_FALSE(removal.ok());
  EXPECT_EQ(removal.error().text.rfind("remove Collector Credential from OS keychain: ", 0), 0u)
      << removal.error().text;
  EXPECT_NE(removal.error().text.find("the keyring is locked"), std::string::npos);
  EXPECT_TRUE(record_exists());
  EXPECT_EQ(bus_->snapshot().org_id, "org_kept");
  store_.fail_with(std::nullopt);

  {
    ScopedEnv bad_state("WENDLOW_STATE_DIR", (state_.path() / "connection.json").string());
    std::filesystem::remove(state_.path() / "connection.json");
    std::filesystem::create_directories(state_.path() / "connection.json" / "connection.json");
    auto read = call("disconnect");
    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(read.error().text.starts_with("read ")) << read.error().text;
  }
}

TEST_F(CommandsTest, RecentErrorsAreTheTenNewestNewestFirst) {
  start();
  EXPECT_EQ(text_of(call("recent_errors")), "[]");
  for (int i = 0; i < 40; ++i) {
    ring_->push({i % 2 == 0 ? "WARN" : "ERROR", "event " + std::to_string(i) + " \"q\""});
  }
  std::string want = "[";
  for (int i = 39; i >= 30; --i) {
    if (i != 39) want += ',';
    want += std::string("{\"level\":\"") + (i % 2 == 0 ? "WARN" : "ERROR") +
            "\",\"message\":\"event " + std::to_string(i) + " \\\"q\\\"\"}";
  }
  want += ']';
  EXPECT_EQ(text_of(call("recent_errors")), want);
  EXPECT_EQ(ring_->size(), ErrorRing::kCapacity);
  EXPECT_EQ(text_of(call("clear_errors")), "null");
  EXPECT_EQ(ring_->size(), 0u);
  EXPECT_EQ(text_of(call("recent_errors")), "[]");
}

TEST_F(CommandsTest, OpenDashboardPassesTheUrlAsItIsAndOnlyLogsFailures) {
  start();
  struct Case {
    std::optional<std::string> env;
    std::string opened;
  };
  const Case cases[] = {
      {std::nullopt, "https://wendlow.dev/app/agents"},
      {"   ", "https://wendlow.dev/app/agents"},
      {"", "https://wendlow.dev/app/agents"},
      {" https://x.example/a b; rm -rf ~ ", " https://x.example/a b; rm -rf ~ "},
  };
  for (const auto& c : cases) {
    ScopedEnv web("WENDLOW_WEB_URL", c.env ? std::optional<std::string_view>(*c.env)
                                           : std::optional<std::string_view>());
    opener_.urls.clear();
    EXPECT_EQ(text_of(call("open_dashboard")), "null");
    EXPECT_EQ(opener_.urls, std::vector<std::string>{c.opened});
  }
  opener_.fail = Error("xdg-open is not installed");
  EXPECT_EQ(text_of(call("open_dashboard")), "null");
  std::lock_guard lock(log_mu_);
  ASSERT_FALSE(logs_.empty());
  const LogEvent& e = logs_.back();
  EXPECT_EQ(e.level, LogLevel::kError);
  EXPECT_EQ(e.target, "wendlow::desktop::commands");
  EXPECT_EQ(e.message, "failed to open dashboard");
  ASSERT_EQ(e.fields.size(), 1u);
  EXPECT_EQ(e.fields[0].first, "error");
}

TEST_F(CommandsTest, UpdateToLatestAnswersTheCurrentVersionOrTheError) {
  start();
  EXPECT_EQ(text_of(call("update_to_latest")), "{\"currentVersion\":\"0.1.25\"}");
  update_error_ = "An update is already running.";
  auto busy = call("update_to_latest");
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().text, "An update is already running.");
}

// The real routine behind the command: the one-permit lock keeps runs apart.
TEST_F(CommandsTest, UpdateToLatestTakesTheUpdateLockWithoutWaiting) {
  struct Host : UpdateHost {
    Status emit(std::string_view, std::string_view) override { return {}; }
    updater::RunningApp running_app() override { return {}; }
    void restart() override {}
  };
  // Without a routine of its own the command uses the managed state.
  shell::AppBuilder b;
  b.config(shell::AppConfig{});
  register_commands(b);
  shell::FakeApp app(std::move(b));
  app.manage(bus_);
  ASSERT_TRUE(app.start().ok());
  auto missing = app.invoke("update_to_latest");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, shell::missing_state_text("update_to_latest", "state"));
  auto lock = std::make_shared<UpdateState>();
  app.manage(lock);
  app.manage(std::shared_ptr<UpdateHost>(std::make_shared<Host>()));
  ASSERT_TRUE(lock->try_acquire());  // a run from the tray holds it
  auto busy = app.invoke("update_to_latest");
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().text, "An update is already running.");
  EXPECT_EQ(bus_->snapshot().update, UpdateStatus::idle());
}

TEST_F(CommandsTest, NamesAreExactAndMissingStateIsTheShellsError) {
  start(/*manage_state=*/false);
  auto upper = call("Connection_Status");
  ASSERT_FALSE(upper.ok());
  EXPECT_EQ(upper.error().text, shell::command_not_found_text("Connection_Status"));
  struct Case {
    const char* command;
    const char* key;
  };
  const Case cases[] = {{"connection_status", "bus"}, {"start_login", "bus"},
                        {"start_syncing", "bus"},     {"pause", "handle"},
                        {"disconnect", "bus"},        {"recent_errors", "ring"},
                        {"clear_errors", "ring"},     {"update_to_latest", "bus"}};
  for (const auto& c : cases) {
    auto a = call(c.command);
    ASSERT_FALSE(a.ok()) << c.command;
    EXPECT_EQ(a.error().text, shell::missing_state_text(c.command, c.key));
  }
  EXPECT_EQ(kCommandNames.size(), 12u);
}

}  // namespace
}  // namespace wendlow::desktop
