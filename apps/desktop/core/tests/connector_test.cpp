#include "wendlow/desktop/connector.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include "wendlow/desktop/log_event.hpp"
#include "wendlow/embedder/connection.hpp"
#include "wendlow/embedder/deployment.hpp"
#include "wendlow/embedder/endpoints.hpp"
#include "wendlow/embedder/secret_store.hpp"
#include "wendlow/embedder/state_dir.hpp"
#include "wendlow/platform/memory_credential_store.hpp"
#include "wendlow/platform/testing/scoped_env.hpp"
#include "wendlow/platform/testing/temp_dir.hpp"

namespace wendlow::desktop {
namespace {

using embedder::Connection;
using embedder::kCredentialService;
using platform::testing::ScopedEnv;
using platform::testing::TempDir;

constexpr std::string_view kSite = "https://backend.example.test";
constexpr std::string_view kIngest = "https://ingest.example.test";
constexpr std::string_view kConnectorTarget = "wendlow::desktop::connector";

class ConnectorTest : public ::testing::Test {
 protected:
  ConnectorTest() {
    previous_sink_ = set_log_sink([this](const LogEvent& e) { logs_.push_back(e); });
  }
  ~ConnectorTest() override { set_log_sink(std::move(previous_sink_)); }

  void write_record(const std::string& org_id, std::int64_t expires_at = 4102444800000) {
    ASSERT_TRUE(embedder::save_connection(
        dir_.path(), Connection{org_id, "col", std::string(kSite), "", expires_at}));
  }
  void write_garbage_record() { std::ofstream(dir_.path() / "connection.json") << "{not json"; }
  void store_secret(const std::string& org_id, const std::string& secret) {
    ASSERT_TRUE(embedder::store_collector_secret(store_, org_id, secret));
  }
  std::optional<std::string> secret_of(const std::string& org_id) {
    return store_.raw(kCredentialService, org_id);
  }

  // A sign-in that stores like the real one and returns `org_id`'s new connection.
  SignIn sign_in_as(std::string org_id) {
    return [this, org_id](std::string_view site, std::string_view ingest) -> embedder::LoginResult {
      ++sign_ins_;
      seen_site_ = std::string(site);
      seen_ingest_ = std::string(ingest);
      Connection c{org_id, "col_new", "https://deploy.example.test", std::string(ingest), 5};
      if (auto st = embedder::store_collector_secret(store_, org_id, "new_secret"); !st) {
        return std::move(st).error();
      }
      if (auto st = embedder::save_connection(dir_.path(), c); !st) return std::move(st).error();
      return c;
    };
  }
  ConnectorOptions options_with(SignIn sign_in) {
    ConnectorOptions o;
    o.store = &store_;
    o.sign_in = std::move(sign_in);
    return o;
  }

  TempDir dir_;
  ScopedEnv state_env_{std::string(embedder::kStateDirEnv), dir_.path().string()};
  ScopedEnv no_secret_{std::string(embedder::kCollectorSecretEnv), std::nullopt};
  ScopedEnv site_env_{std::string(embedder::kConvexSiteUrlEnv), kSite};
  ScopedEnv ingest_env_{std::string(embedder::kIngestUrlEnv), kIngest};
  platform::MemoryCredentialStore store_;
  AppStateBus bus_;
  std::vector<LogEvent> logs_;
  LogSink previous_sink_;
  int sign_ins_ = 0;
  std::string seen_site_, seen_ingest_;
};

TEST_F(ConnectorTest, SignsInWhenNotConnectedAndPublishesTheOrganisation) {
  Connector connector(options_with(sign_in_as("org_new")));
  ChangeSubscription sub = bus_.subscribe_changes();
  ASSERT_TRUE(connector.connect(bus_, false));
  EXPECT_EQ(sign_ins_, 1);
  EXPECT_EQ(seen_site_, kSite);
  EXPECT_EQ(seen_ingest_, kIngest);
  EXPECT_TRUE(sub.has_changed());
  EXPECT_EQ(bus_.snapshot().org_id, "org_new");
  ASSERT_EQ(logs_.size(), 1u);
  EXPECT_EQ(logs_[0].level, LogLevel::kInfo);
  EXPECT_EQ(logs_[0].target, kConnectorTarget);
  EXPECT_EQ(logs_[0].message, "connected");
  EXPECT_EQ(logs_[0].fields, (decltype(logs_[0].fields){{"org_id", "org_new"}}));
  EXPECT_TRUE(is_connected());
}

TEST_F(ConnectorTest, EndpointsComeFromTheEnvironmentOrTheProductionDefaults) {
  struct Case {
    std::optional<std::string_view> site, ingest;
    std::string_view want_site, want_ingest;
  };
  const Case cases[] = {
      {" https://b.test ", "https://i.test", " https://b.test ", "https://i.test"},
      {std::nullopt, std::nullopt, embedder::kProductionConvexSiteUrl,
       embedder::kProductionIngestUrl},
      {" \t", "", embedder::kProductionConvexSiteUrl, embedder::kProductionIngestUrl},
  };
  for (const auto& c : cases) {
    ScopedEnv site(std::string(embedder::kConvexSiteUrlEnv), c.site);
    ScopedEnv ingest(std::string(embedder::kIngestUrlEnv), c.ingest);
    Connector connector(options_with(sign_in_as("org_1")));
    ASSERT_TRUE(connector.connect(bus_, true));
    EXPECT_EQ(seen_site_, c.want_site);
    EXPECT_EQ(seen_ingest_, c.want_ingest);
  }
}

TEST_F(ConnectorTest, ReadableRecordWithoutForceNeedsNoSignIn) {
  write_record("org_old");
  Connector connector(options_with(sign_in_as("org_new")));
  ChangeSubscription sub = bus_.subscribe_changes();
  ASSERT_TRUE(connector.connect(bus_, false));
  EXPECT_EQ(sign_ins_, 0);
  EXPECT_FALSE(sub.has_changed());  // the application state is not touched
  EXPECT_TRUE(logs_.empty());
}

TEST_F(ConnectorTest, UnreadableRecordCountsAsNotConnectedAndHasNoPreviousOrganisation) {
  write_garbage_record();
  store_secret("org_other", "kept");
  Connector connector(options_with(sign_in_as("org_new")));
  ASSERT_TRUE(connector.connect(bus_, false));
  EXPECT_EQ(sign_ins_, 1);
  EXPECT_EQ(secret_of("org_other"), "kept");
  EXPECT_EQ(secret_of("org_new"), "new_secret");
}

TEST_F(ConnectorTest, ForcedReconnectRemovesOnlyAnotherOrganisationsSecret) {
  struct Case {
    std::string new_org;
    std::optional<std::string> old_secret_after;
  };
  const Case cases[] = {{"org_new", std::nullopt}, {"org_old", "new_secret"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.new_org);
    write_record("org_old");
    store_secret("org_old", "old_secret");
    Connector connector(options_with(sign_in_as(c.new_org)));
    ASSERT_TRUE(connector.connect(bus_, true));
    EXPECT_EQ(sign_ins_, 1);
    EXPECT_EQ(secret_of("org_old"), c.old_secret_after);
    EXPECT_EQ(secret_of(c.new_org), "new_secret");
    EXPECT_EQ(bus_.snapshot().org_id, c.new_org);
    sign_ins_ = 0;
  }
}

TEST_F(ConnectorTest, FailingRemovalOfTheOldSecretIsOnlyLogged) {
  write_record("org_old");
  store_secret("org_old", "old_secret");
  SignIn sign_in = sign_in_as("org_new");
  Connector connector(options_with([&](std::string_view site, std::string_view ingest) {
    auto result = sign_in(site, ingest);
    store_.fail_with(Error("collection is locked"));
    return result;
  }));
  ASSERT_TRUE(connector.connect(bus_, true));
  store_.fail_with(std::nullopt);
  EXPECT_EQ(secret_of("org_old"), "old_secret");
  ASSERT_EQ(logs_.size(), 2u);
  EXPECT_EQ(logs_[0].level, LogLevel::kWarn);
  EXPECT_EQ(logs_[0].target, kConnectorTarget);
  EXPECT_EQ(logs_[0].message, "failed to remove old Collector Credential");
  EXPECT_EQ(logs_[0].fields,
            (decltype(logs_[0].fields){{"error", "remove Collector Credential from OS keychain"},
                                       {"org_id", "org_old"}}));
  EXPECT_EQ(logs_[1].message, "connected");
  EXPECT_EQ(bus_.snapshot().org_id, "org_new");
}

TEST_F(ConnectorTest, FailedSignInsReturnTheirTextAndFreeThePermit) {
  struct Case {
    std::string name;
    SignIn sign_in;
    std::string error;
  };
  const Case cases[] = {
      {"chain",
       [](std::string_view, std::string_view) -> embedder::LoginResult {
         return Error("connection reset").context("wait for browser callback");
       },
       "wait for browser callback: connection reset"},
      {"fault",
       [](std::string_view, std::string_view) -> embedder::LoginResult {
         return embedder::LoginFault{"OS RNG for login state nonce: no entropy"};
       },
       "login task panicked: OS RNG for login state nonce: no entropy"},
      {"throws",
       [](std::string_view, std::string_view) -> embedder::LoginResult {
         throw std::runtime_error("out of threads");
       },
       "login task panicked: out of threads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool fail = true;
    SignIn good = sign_in_as("org_1");
    Connector connector(options_with([&](std::string_view site, std::string_view ingest) {
      return fail ? c.sign_in(site, ingest) : good(site, ingest);
    }));
    AppStateBus bus;
    Status st = connector.connect(bus, true);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().what(), c.error);
    EXPECT_EQ(bus.snapshot().org_id, std::nullopt);
    fail = false;
    EXPECT_TRUE(connector.connect(bus, true));
    EXPECT_EQ(bus.snapshot().org_id, "org_1");
  }
}

TEST_F(ConnectorTest, SecondConnectFailsAtOnceWhileOneIsRunning) {
  write_record("org_old");
  std::promise<void> entered, release;
  SignIn sign_in = sign_in_as("org_new");
  Connector connector(options_with([&](std::string_view site, std::string_view ingest) {
    entered.set_value();
    release.get_future().wait();
    return sign_in(site, ingest);
  }));
  std::thread first([&] { EXPECT_TRUE(connector.connect(bus_, true)); });
  entered.get_future().wait();
  // Also without force and with a readable record: the lock is tried first.
  for (const bool force : {false, true}) {
    Status st = connector.connect(bus_, force);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().what(), "a sign-in is already in progress");
  }
  release.set_value();
  first.join();
  EXPECT_EQ(sign_ins_, 1);
  EXPECT_TRUE(connector.connect(bus_, false));
}

// An opener that answers the authorize page like a browser would: straight to the callback.
class CallbackOpener final : public platform::UrlOpener {
 public:
  explicit CallbackOpener(std::string fields) : fields_(std::move(fields)) {}
  ~CallbackOpener() override {
    if (thread_.joinable()) thread_.join();
  }
  Status open_url(std::string_view url) override {
    url_ = std::string(url);
    constexpr std::string_view kPort = "127.0.0.1%3A";
    const auto port_at = url_.find(kPort) + kPort.size();
    const int port = std::stoi(url_.substr(port_at));
    const std::string state = url_.substr(url_.find("&state=") + 7);
    thread_ = std::thread([this, port, state] {
      httplib::Client client("127.0.0.1", port);
      auto res = client.Get(("/callback?state=" + state + fields_).c_str());
      status_ = res ? res->status : -1;
    });
    return {};
  }
  void join() { thread_.join(); }
  const std::string& url() const { return url_; }
  int status() const { return status_; }

 private:
  std::string fields_;
  std::string url_;
  std::thread thread_;
  int status_ = 0;
};

TEST_F(ConnectorTest, RunsTheBrowserSignInWithTheConfiguredEndpoints) {
  write_record("org_old");
  store_secret("org_old", "old_secret");
  CallbackOpener browser(
      "&secret=s3&org_id=org_real&collector_id=c&expires_at=77&convex_url=https%3A%2F%2Fd.test");
  std::ostringstream out;
  ConnectorOptions o;
  o.store = &store_;
  o.login.opener = &browser;
  o.login.out = &out;
  o.login.timeout = std::chrono::seconds(30);
  Connector connector(o);
  ASSERT_TRUE(connector.connect(bus_, true));
  browser.join();
  EXPECT_EQ(browser.status(), 200);
  EXPECT_EQ(browser.url().rfind(std::string(kSite) + "/collector/authorize?", 0), 0u);
  auto record = embedder::load_connection(dir_.path());
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(*record, (Connection{"org_real", "c", "https://d.test", std::string(kIngest), 77}));
  EXPECT_EQ(secret_of("org_real"), "s3");
  EXPECT_EQ(secret_of("org_old"), std::nullopt);
  EXPECT_EQ(bus_.snapshot().org_id, "org_real");
}

// A browser that only records the pages it is asked to open, as a user who walked away would.
class RecordingOpener final : public platform::UrlOpener {
 public:
  Status open_url(std::string_view url) override {
    std::lock_guard lock(mutex_);
    urls_.emplace_back(url);
    opened_.notify_all();
    return {};
  }
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    opened_.wait_for(lock, std::chrono::seconds(20), [&] { return urls_.size() >= count; });
    return urls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  std::vector<std::string> urls_;
};

TEST_F(ConnectorTest, ConnectDuringAWaitingSignInOpensTheSamePageAgain) {
  RecordingOpener browser;
  std::ostringstream out;
  ConnectorOptions o;
  o.store = &store_;
  o.login.opener = &browser;
  o.login.out = &out;
  o.login.timeout = std::chrono::seconds(30);
  Connector connector(o);
  Status first_result;
  std::thread first([&] { first_result = connector.connect(bus_, true); });
  const std::string page = browser.wait_for(1).at(0);

  Status again = connector.connect(bus_, false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().what(), "a sign-in is already in progress");
  const auto opened = browser.wait_for(2);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1], page);

  // The page opened again leads to the same waiting listener and state: finishing there ends
  // the first sign-in.
  constexpr std::string_view kPort = "127.0.0.1%3A";
  const int port = std::stoi(page.substr(page.find(kPort) + kPort.size()));
  const std::string state = page.substr(page.find("&state=") + 7);
  httplib::Client client("127.0.0.1", port);
  auto res = client.Get(("/callback?state=" + state +
                         "&secret=s4&org_id=org_back&collector_id=c&expires_at=9&convex_url=u")
                            .c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  first.join();
  EXPECT_TRUE(first_result) << first_result.error().what();
  EXPECT_EQ(bus_.snapshot().org_id, "org_back");

  // No sign-in waits any more: nothing is opened again.
  EXPECT_TRUE(connector.connect(bus_, false));
  EXPECT_EQ(browser.wait_for(0).size(), 2u);
}

TEST_F(ConnectorTest, TimedOutBrowserSignInReportsItsText) {
  struct NoBrowser final : platform::UrlOpener {
    Status open_url(std::string_view) override { return Error("no display"); }
  } browser;
  std::ostringstream out;
  ConnectorOptions o;
  o.store = &store_;
  o.login.opener = &browser;
  o.login.out = &out;
  o.login.timeout = std::chrono::milliseconds(0);
  Connector connector(o);
  Status st = connector.connect(bus_, true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().what(), "login timed out after 0s");
  EXPECT_NE(out.str().find("If it doesn't open, visit:"), std::string::npos);
}

class ConnectionStatusTest : public ConnectorTest {
 protected:
  ConnectionStatus status_at(std::int64_t now) {
    return read_connection_status(bus_, store_, [now] { return now; });
  }
};

TEST_F(ConnectionStatusTest, JsonKeysInFieldOrder) {
  EXPECT_EQ(connection_status_json(status_at(1000)),
            R"({"connected":false,"org_id":null,"credential_present":false,"expired":false,)"
            R"("sync":"paused","update":{"status":"idle"}})");

  write_record("org_\"1\"", 1000);
  store_secret("org_\"1\"", "s");
  bus_.modify([](AppSnapshot& s) {
    s.status = SyncStatus::error("disk full - sign in again");
    s.update = UpdateStatus::up_to_date("0.1.25");
    s.org_id = "ignored_here";
  });
  EXPECT_EQ(connection_status_json(status_at(1000)),
            R"({"connected":true,"org_id":"org_\"1\"","credential_present":true,"expired":true,)"
            R"("sync":"error","update":{"status":"upToDate","version":"0.1.25"}})");
}

TEST_F(ConnectionStatusTest, ExpiredAtOrBeforeNow) {
  struct Case {
    std::int64_t expires_at, now;
    bool expired;
  };
  const Case cases[] = {
      {1000, 1000, true}, {1001, 1000, false}, {999, 1000, true}, {-5, 1000, true}, {0, 0, true},
  };
  for (const auto& c : cases) {
    write_record("org_1", c.expires_at);
    const ConnectionStatus s = status_at(c.now);
    EXPECT_TRUE(s.connected);
    EXPECT_EQ(s.expired, c.expired) << c.expires_at << " at " << c.now;
  }
}

TEST_F(ConnectionStatusTest, CredentialPresence) {
  struct Case {
    std::string name;
    bool record;
    bool store_secret;
    std::optional<std::string_view> override_secret;
    bool store_fails;
    bool connected, credential_present;
  };
  const Case cases[] = {
      {"secret_stored", true, true, std::nullopt, false, true, true},
      {"no_secret", true, false, std::nullopt, false, true, false},
      {"override_counts", true, false, "from_env", false, true, true},
      {"empty_override_ignored", true, false, "", false, true, false},
      {"store_unreadable", true, true, std::nullopt, true, true, false},
      {"secret_without_record", false, true, std::nullopt, false, false, false},
      {"override_without_record", false, false, "from_env", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ScopedEnv state(std::string(embedder::kStateDirEnv), dir.path().string());
    ScopedEnv secret(std::string(embedder::kCollectorSecretEnv), c.override_secret);
    platform::MemoryCredentialStore store;
    if (c.record) {
      ASSERT_TRUE(embedder::save_connection(dir.path(), Connection{"org_1", "c", "u", "", 1}));
    }
    if (c.store_secret) {
      ASSERT_TRUE(embedder::store_collector_secret(store, "org_1", "s"));
    }
    if (c.store_fails) store.fail_with(Error("locked"));
    const ConnectionStatus s = read_connection_status(bus_, store, [] { return 0; });
    EXPECT_EQ(s.connected, c.connected);
    EXPECT_EQ(s.credential_present, c.credential_present);
    EXPECT_EQ(s.org_id, c.connected ? std::optional<std::string>("org_1") : std::nullopt);
  }
  EXPECT_TRUE(logs_.empty());
}

TEST_F(ConnectionStatusTest, UnreadableRecordIsNotConnected) {
  write_garbage_record();
  const ConnectionStatus s = status_at(0);
  EXPECT_FALSE(s.connected);
  EXPECT_FALSE(s.expired);
  EXPECT_FALSE(is_connected());
  EXPECT_TRUE(logs_.empty());
}

TEST_F(ConnectorTest, RefreshConnectionStatePublishesTheRecordsOrganisation) {
  ChangeSubscription sub = bus_.subscribe_changes();
  write_record("org_1");
  refresh_connection_state(bus_);
  EXPECT_EQ(sub.take_newest().org_id, "org_1");

  refresh_connection_state(bus_);  // the same value again still wakes the watchers
  EXPECT_TRUE(sub.has_changed());
  sub.take_newest();

  write_garbage_record();
  refresh_connection_state(bus_);
  EXPECT_FALSE(sub.has_changed());
  EXPECT_EQ(bus_.snapshot().org_id, "org_1");
  ASSERT_EQ(logs_.size(), 1u);
  EXPECT_EQ(logs_[0].level, LogLevel::kWarn);
  EXPECT_EQ(logs_[0].target, "wendlow::desktop::engine");
  EXPECT_EQ(logs_[0].message, "failed to read connection state");
  EXPECT_EQ(logs_[0].fields,
            (decltype(logs_[0].fields){
                {"error", "parse " + (dir_.path() / "connection.json").string()}}));

  std::filesystem::remove(dir_.path() / "connection.json");
  refresh_connection_state(bus_);
  EXPECT_EQ(sub.take_newest().org_id, std::nullopt);
}

TEST(LogLine, CompactJsonWithTheMessageFirst) {
  const LogEvent event{LogLevel::kWarn,
                       "wendlow::desktop::connector",
                       "failed to remove old Collector Credential",
                       {{"error", "remove \"x\""}, {"org_id", "org_1"}}};
  EXPECT_EQ(format_log_line(event, 1741064767123456),
            R"({"timestamp":"2025-03-04T05:06:07.123456Z","level":"WARN","fields":)"
            R"({"message":"failed to remove old Collector Credential","error":"remove \"x\"",)"
            R"("org_id":"org_1"},"target":"wendlow::desktop::connector"})");
}

}  // namespace
}  // namespace wendlow::desktop
