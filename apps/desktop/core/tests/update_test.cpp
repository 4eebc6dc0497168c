// The update routine end to end: a loopback HTTPS manifest server with a CA made for the run, test
// installers signed by minisign under key pairs made for the run, and a host that records events
// and replaces the process exit.
#include "wendlow/desktop/update.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "update_fixtures.hpp"
#include "wendlow/app_version.hpp"
#include "wendlow/desktop/log_event.hpp"
#include "wendlow/updater/manifest.hpp"

namespace wendlow::desktop {
namespace {

namespace ut = updater::testing;

class TestHost : public UpdateHost {
 public:
  Status emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lock(mu);
    EXPECT_EQ(event, "desktop-update-status");
    events.emplace_back(payload);
    steps.push_back("emit");
    if (fail_emit) return Error("no page is listening");
    return {};
  }
  updater::RunningApp running_app() override {
    updater::RunningApp app;
    app.version = kAppVersion;
    app.executable = "/opt/wendlow/wendlow-desktop";
    app.args = {"--minimized", "a b"};
    app.exit_cleanup = [this] {
      std::lock_guard lock(mu);
      steps.push_back("cleanup");
    };
    app.exit_process = [this](int code) {
      std::lock_guard lock(mu);
      steps.push_back("exit " + std::to_string(code));
    };
    return app;
  }
  void restart() override {
    std::lock_guard lock(mu);
    steps.push_back("restart");
  }
  updater::Settings updater_settings() override { return settings; }

  std::vector<std::string> seen_events() {
    std::lock_guard lock(mu);
    return events;
  }
  std::vector<std::string> seen_steps() {
    std::lock_guard lock(mu);
    return steps;
  }

  updater::Settings settings;
  bool fail_emit = false;
  std::mutex mu;
  std::vector<std::string> events;
  std::vector<std::string> steps;
};

// Whether the JSON log line holds "key":"value" (the texts here need no escapes).
bool has_field(const std::string& line, std::string_view key, std::string_view value) {
  return line.find("\"" + std::string(key) + "\":\"" + std::string(value) + "\"") !=
         std::string::npos;
}

constexpr char kChecking[] = R"({"status":"checking"})";
constexpr char kFailed[] = R"({"status":"failed"})";
constexpr char kUpToDate[] = R"({"status":"upToDate","version":"0.1.25"})";

class UpdateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new ut::MinisignKeys();
    other_keys_ = new ut::MinisignKeys();
  }
  static void TearDownTestSuite() {
    delete keys_;
    delete other_keys_;
  }

  void SetUp() override {
    previous_sink_ = set_log_sink([this](const LogEvent& e) {
      std::lock_guard lock(log_mu_);
      logs_.push_back(e);
    });
    installer_ = ut::test_installer(marker());
    server_.server().Get("/wendlow/desktop/latest.json",
                         [this](const httplib::Request&, httplib::Response& res) {
                           if (on_manifest_) on_manifest_();
                           std::lock_guard lock(mu_);
                           res.status = manifest_status_;
                           if (manifest_status_ != 204) {
                             res.set_content(manifest_, "application/json");
                           }
                         });
    server_.server().Get("/installer", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(installer_, "application/octet-stream");
    });
    server_.server().Get("/missing",
                         [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // Two bytes every 200 ms, never the end.
    server_.server().Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/json", [this](std::size_t offset, httplib::DataSink& sink) {
            if (stop_trickle_) return false;
            if (offset == 0) return sink.write("{", 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return !stop_trickle_ && sink.write("  ", 2);
          });
    });
    server_.server().Get("/not-a-program", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kNotAProgram, "application/octet-stream");
    });
    server_.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(2 << 20, 'b'), "application/octet-stream");
    });
    server_.server().Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(server_.url("/wendlow/desktop/latest.json"));
    });
    server_.start();

    host_.settings.endpoints = {server_.url("/wendlow/desktop/latest.json")};
    host_.settings.pubkey = keys_->pubkey_setting();
    host_.settings.installer_kind = "run";
    host_.settings.test_ca_file = trust_.ca_file();
    host_.settings.installer_parent_dir = installs_.path();
    host_.settings.max_download_bytes = 1 << 20;
  }
  void TearDown() override {
    stop_trickle_ = true;
    set_log_sink(previous_sink_);
  }

  std::filesystem::path marker() const { return work_.path() / "installed"; }

  // A manifest offering `version` from `path` on the test server, signed with `signature`, under
  // this system's key for the "run" kind, beside a decoy for another kind.
  void publish(const std::string& version, const std::string& path, const std::string& signature) {
    std::lock_guard lock(mu_);
    manifest_status_ = 200;
    manifest_ = R"({"version":")" + version + R"(","notes":"n","pub_date":"2026-12-01T10:00:00Z",
      "platforms":{"windows-x86_64-nsis":{"url":"https://127.0.0.1:1/wrong","signature":"x"},
                   ")" +
                updater::platform_keys("run").front() + R"(":{"url":")" + server_.url(path) +
                R"(","signature":")" + signature + R"("}}})";
  }
  void publish_status(int status) {
    std::lock_guard lock(mu_);
    manifest_status_ = status;
  }

  std::vector<LogEvent> logs() {
    std::lock_guard lock(log_mu_);
    return logs_;
  }
  // The one log event, as its JSON line (the message and field values in it).
  std::string only_log_line() {
    const auto events = logs();
    EXPECT_EQ(events.size(), 1u);
    if (events.empty()) return {};
    EXPECT_EQ(events[0].target, "wendlow::desktop::updater");
    return format_log_line(events[0], 0);
  }

  bool nothing_installed() const {
    return std::filesystem::is_empty(installs_.path()) && !std::filesystem::exists(marker());
  }

  Result<std::string> run() { return perform_update(host_, bus_, state_); }

  static ut::MinisignKeys* keys_;
  static ut::MinisignKeys* other_keys_;
  platform::testing::TempDir work_;
  platform::testing::TempDir installs_;
  ut::LoopbackServer server_{true};
  ut::TestCaTrust trust_;
  TestHost host_;
  AppStateBus bus_;
  UpdateState state_;
  std::string installer_;
  std::function<void()> on_manifest_;
  std::atomic<bool> stop_trickle_ = false;
  static constexpr char kNotAProgram[] = "signed, but no program\n";

  std::mutex mu_;
  int manifest_status_ = 200;
  std::string manifest_;

  std::mutex log_mu_;
  std::vector<LogEvent> logs_;
  LogSink previous_sink_;
};
ut::MinisignKeys* UpdateTest::keys_ = nullptr;
ut::MinisignKeys* UpdateTest::other_keys_ = nullptr;

class UpdateInstallTest : public UpdateTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UpdateInstallTest, GoodSignatureStartsTheInstallerAndTheProcessExits) {
  publish("0.1.26", "/installer", keys_->sign(installer_, GetParam()));
  const auto result = run();

  EXPECT_EQ(host_.seen_steps(),
            (std::vector<std::string>{"emit", "emit", "cleanup", "exit 0", "restart"}));
  EXPECT_EQ(host_.seen_events(),
            (std::vector<std::string>{kChecking, R"({"status":"installing","version":"0.1.26"})"}));
  EXPECT_EQ(bus_.snapshot().update, UpdateStatus::installing("0.1.26"));
  ASSERT_TRUE(ut::wait_for_file(marker()));
  EXPECT_EQ(ut::read_whole_file(marker().string() + ".args"), "--passive\n--\n--minimized\na b\n");
  // The run that ended the process keeps the permit.
  EXPECT_FALSE(state_.try_acquire());
  // Past the exit only when the exit hook returns, as here.
  EXPECT_FALSE(result.ok());
  const auto line = only_log_line();
  EXPECT_TRUE(has_field(line, "message", "desktop update installed; restarting")) << line;
  EXPECT_TRUE(has_field(line, "level", "INFO")) << line;
  EXPECT_TRUE(has_field(line, "version", "0.1.26")) << line;
}

TEST_P(UpdateInstallTest, BadSignaturesFailAndWriteAndStartNothing) {
  const bool legacy = GetParam();
  std::string tampered_installer = installer_;
  tampered_installer[tampered_installer.size() / 2] ^= 0x20;

  const std::string signatures[] = {
      keys_->sign(tampered_installer, legacy),                   // a tampered byte
      other_keys_->sign(installer_, legacy),                     // another key
      ut::with_changed_key_id(keys_->sign(installer_, legacy)),  // a wrong key id
  };
  for (const auto& signature : signatures) {
    logs_.clear();
    host_.events.clear();
    host_.steps.clear();
    publish("0.1.26", "/installer", signature);
    const auto result = run();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(host_.seen_events(),
              (std::vector<std::string>{kChecking, R"({"status":"installing","version":"0.1.26"})",
                                        kFailed}));
    EXPECT_EQ(bus_.snapshot().update, UpdateStatus::failed());
    const auto line = only_log_line();
    EXPECT_TRUE(has_field(line, "message", "desktop update install failed")) << line;
    EXPECT_TRUE(has_field(line, "level", "ERROR")) << line;
    EXPECT_TRUE(has_field(line, "version", "0.1.26")) << line;
    EXPECT_TRUE(has_field(line, "error", result.error().what())) << line;
    EXPECT_TRUE(nothing_installed());
    EXPECT_EQ(host_.seen_steps(), (std::vector<std::string>(3, "emit"))) << "cleanup or exit ran";
    EXPECT_TRUE(state_.try_acquire()) << "the permit was not released";
    state_.release();
  }
}

INSTANTIATE_TEST_SUITE_P(BothSignatureForms, UpdateInstallTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Legacy" : "Prehashed"; });

TEST_F(UpdateTest, NoNewerReleaseIsUpToDateWithTheRunningVersion) {
  struct Case {
    int status;
    const char* version;
  };
  const Case cases[] = {
      {204, ""}, {200, "0.1.25"}, {200, "0.1.24"}, {200, "0.1.25-rc.1"}, {200, "0.0.1"}};
  for (const auto& c : cases) {
    host_.events.clear();
    publish(c.version, "/installer", "unused");
    publish_status(c.status);
    const auto result = run();
    ASSERT_TRUE(result.ok()) << c.version << ": " << result.error().what();
    EXPECT_EQ(*result, "0.1.25");
    EXPECT_EQ(host_.seen_events(), (std::vector<std::string>{kChecking, kUpToDate})) << c.version;
    EXPECT_EQ(bus_.snapshot().update, UpdateStatus::up_to_date("0.1.25"));
  }
  EXPECT_TRUE(logs().empty());
  EXPECT_TRUE(nothing_installed());
}

TEST_F(UpdateTest, FailuresOfEachStep) {
  auto plain_http = host_.settings;
  plain_http.endpoints = {"http://127.0.0.1:" + std::to_string(server_.port()) +
                          "/wendlow/desktop/latest.json"};
  auto no_key = host_.settings;
  no_key.pubkey.clear();
  auto redirected = host_.settings;
  redirected.endpoints = {server_.url("/moved")};

  struct Case {
    const char* name;
    updater::Settings settings;
    std::string offered;  // the manifest's version; empty: none published
    std::string path;
    std::string log_message;
    std::string text;  // the returned text; empty: only checked against the log
    bool installing;
  };
  const Case cases[] = {
      {"no key", no_key, "", "", "desktop updater initialization failed",
       "no update public key is configured", false},
      {"plain HTTP manifest", plain_http, "", "", "desktop updater initialization failed", "",
       false},
      {"redirected manifest", redirected, "", "", "desktop update check failed",
       "Update manifest request failed with status: 302 Found", false},
      {"download 404", host_.settings, "0.1.26-beta.1", "/missing", "desktop update install failed",
       "Download request failed with status: 404 Not Found", true},
      {"download over the cap", host_.settings, "0.1.26", "/big", "desktop update install failed",
       "the answer is larger than the limit of 1048576 bytes", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    host_.events.clear();
    host_.settings = c.settings;
    if (!c.offered.empty()) publish(c.offered, c.path, keys_->sign(installer_, false));
    const auto result = run();
    ASSERT_FALSE(result.ok());
    if (!c.text.empty()) {
      EXPECT_EQ(result.error().what(), c.text);
    }
    std::vector<std::string> expected{kChecking};
    if (c.installing) {
      expected.push_back(R"({"status":"installing","version":")" + c.offered + "\"}");
    }
    expected.push_back(kFailed);
    EXPECT_EQ(host_.seen_events(), expected);
    const auto line = only_log_line();
    EXPECT_TRUE(has_field(line, "message", c.log_message)) << line;
    EXPECT_TRUE(has_field(line, "level", "ERROR")) << line;
    EXPECT_TRUE(has_field(line, "error", result.error().what())) << line;
    EXPECT_EQ(has_field(line, "version", c.offered), c.installing) << line;
    EXPECT_TRUE(nothing_installed());
    // The next run starts again at Checking.
    EXPECT_TRUE(state_.try_acquire());
    state_.release();
  }
}

TEST_F(UpdateTest, ConcurrentRunsOneAnswersAlreadyRunning) {
  publish("0.1.25", "/installer", "unused");
  std::promise<void> loser_done;
  auto loser_future = loser_done.get_future().share();
  on_manifest_ = [loser_future] { loser_future.wait_for(std::chrono::seconds(10)); };

  std::promise<void> go;
  auto go_future = go.get_future().share();
  auto start = [&] {
    return std::async(std::launch::async, [&, go_future] {
      go_future.wait();
      auto r = run();
      if (!r.ok() && r.error().what() == kUpdateAlreadyRunning) loser_done.set_value();
      return r;
    });
  };
  auto first = start();
  auto second = start();
  go.set_value();
  auto a = first.get();
  auto b = second.get();
  on_manifest_ = nullptr;

  const auto& winner = a.ok() ? a : b;
  const auto& loser = a.ok() ? b : a;
  ASSERT_TRUE(winner.ok()) << winner.error().what();
  EXPECT_EQ(*winner, "0.1.25");
  ASSERT_FALSE(loser.ok());
  EXPECT_EQ(loser.error().what(), "An update is already running.");
  EXPECT_EQ(host_.seen_events(), (std::vector<std::string>{kChecking, kUpToDate}));
  EXPECT_TRUE(logs().empty());
}

TEST_F(UpdateTest, AFailedTryChangesNothing) {
  ASSERT_TRUE(state_.try_acquire());
  const auto result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().what(), "An update is already running.");
  EXPECT_EQ(bus_.snapshot().update, UpdateStatus::idle());
  EXPECT_TRUE(host_.seen_events().empty());
  EXPECT_TRUE(logs().empty());
}

TEST_F(UpdateTest, StatusIsStoredBeforeItIsEmittedAndAFailedEmitIsOnlyLogged) {
  publish_status(204);
  host_.fail_emit = true;
  auto changes = bus_.subscribe_changes();
  std::vector<UpdateStatus> stored_at_emit;
  struct Recorder : TestHost {
    AppStateBus* bus = nullptr;
    std::vector<UpdateStatus>* seen = nullptr;
    Status emit(std::string_view event, std::string_view payload) override {
      seen->push_back(bus->snapshot().update);
      return TestHost::emit(event, payload);
    }
  } recorder;
  recorder.settings = host_.settings;
  recorder.fail_emit = true;
  recorder.bus = &bus_;
  recorder.seen = &stored_at_emit;

  const auto result = perform_update(recorder, bus_, state_);
  ASSERT_TRUE(result.ok()) << result.error().what();
  EXPECT_EQ(stored_at_emit, (std::vector<UpdateStatus>{UpdateStatus::checking(),
                                                       UpdateStatus::up_to_date("0.1.25")}));
  EXPECT_TRUE(changes.has_changed());
  const auto events = logs();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.level, LogLevel::kWarn);
    const auto line = format_log_line(e, 0);
    EXPECT_TRUE(has_field(line, "message", "failed to emit desktop update status")) << line;
    EXPECT_TRUE(has_field(line, "error", "no page is listening")) << line;
    EXPECT_EQ(e.target, "wendlow::desktop::updater");
  }
}

TEST_F(UpdateTest, AnUnexpectedFailureStillReleasesThePermit) {
  struct Throwing : TestHost {
    Result<std::unique_ptr<updater::Updater>> make_updater() override {
      throw std::runtime_error("out of memory");
    }
  } throwing;
  const auto result = perform_update(throwing, bus_, state_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(bus_.snapshot().update, UpdateStatus::failed());
  EXPECT_TRUE(state_.try_acquire());
}

// A host that trickles the manifest ends the run at the manifest's time limit with a text that
// says so, and the permit is free for the next run.
TEST_F(UpdateTest, ATricklingManifestHostFailsInTimeAndFreesThePermit) {
  host_.settings.endpoints = {server_.url("/trickle")};
  host_.settings.manifest_time_limit = std::chrono::milliseconds(1000);
  const auto result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().what(), "The update manifest did not arrive within 1 second.");
  EXPECT_EQ(host_.seen_events(), (std::vector<std::string>{kChecking, kFailed}));
  EXPECT_TRUE(has_field(only_log_line(), "message", "desktop update check failed"));
  EXPECT_TRUE(state_.try_acquire()) << "the permit was not released";
  state_.release();
}

// An installer that does not start leaves the application running as it was: the exit clean-up
// (which takes the tray away) never ran, no folder is left, and the permit is free again.
TEST_F(UpdateTest, AnInstallerThatDoesNotStartKeepsTheTrayAndLeavesNoFolder) {
  publish("0.1.26", "/not-a-program", keys_->sign(kNotAProgram, false));
  const auto result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().what().find("cannot start the installer"), std::string::npos)
      << result.error().what();
  EXPECT_EQ(host_.seen_steps(), (std::vector<std::string>(3, "emit"))) << "cleanup or exit ran";
  EXPECT_EQ(bus_.snapshot().update, UpdateStatus::failed());
  EXPECT_TRUE(nothing_installed());
  EXPECT_TRUE(state_.try_acquire()) << "the permit was not released";
  state_.release();
}

}  // namespace
}  // namespace wendlow::desktop
