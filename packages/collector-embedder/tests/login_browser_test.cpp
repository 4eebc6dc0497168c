// A whole sign-in with a real browser: headless Chromium (on Windows the Chromium of Edge) opens a
// stand-in authorize page served here on 127.0.0.1, which sends it on to the attempt's callback
// like the backend would. Skipped when the browser is missing. Uses the real Secret Service only
// with WENDLOW_TEST_REAL_SECRET_SERVICE=1 (scripts/with-test-session), else an in-memory store.

#include <gtest/gtest.h>
#include <httplib.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "wendlow/embedder/login.hpp"
#include "wendlow/embedder/secret_store.hpp"
#include "wendlow/embedder/state_dir.hpp"
#include "wendlow/platform/env.hpp"
#include "wendlow/platform/memory_credential_store.hpp"
#include "wendlow/platform/process.hpp"
#include "wendlow/platform/random.hpp"
#include "wendlow/platform/testing/scoped_env.hpp"
#include "wendlow/platform/testing/temp_dir.hpp"

namespace wendlow::embedder {
namespace {

using platform::testing::ScopedEnv;
using platform::testing::TempDir;

#ifdef _WIN32
constexpr const char* kChromium =
    "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
#else
constexpr const char* kChromium = "/usr/bin/chromium";
#endif

// Stands in for the backend's "/collector/authorize": redirects to the given `redirect_uri` with
// the given `state` and a new collector's fields.
class FakeAuthorizePage {
 public:
  explicit FakeAuthorizePage(std::string org_id) : org_id_(std::move(org_id)) {
    server_.Get("/collector/authorize", [this](const httplib::Request& req,
                                               httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        ++visits_;
      }
      const std::string location = req.get_param_value("redirect_uri") +
                                   "?state=" + percent_encode(req.get_param_value("state")) +
                                   "&secret=wcs_browser_secret&org_id=" + percent_encode(org_id_) +
                                   "&collector_id=col_browser&expires_at=1893456000000" +
                                   "&convex_url=" + percent_encode("https://deploy.example.test");
      res.set_redirect(location.c_str());
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (port_ > 0 && !server_.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~FakeAuthorizePage() {
    server_.stop();
    thread_.join();
  }

  std::string site_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int visits() {
    std::lock_guard lock(mu_);
    return visits_;
  }

 private:
  std::string org_id_;
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  std::mutex mu_;
  int visits_ = 0;
};

// Opens the URL in headless Chromium and keeps the DOM of the page it ends on.
class HeadlessChromium final : public platform::UrlOpener {
 public:
  ~HeadlessChromium() override { join(); }

  Status open_url(std::string_view url) override {
    platform::ProcessSpec spec;
    spec.program = kChromium;
    spec.args = {"--headless",
                 "--no-sandbox",
                 "--disable-gpu",
                 "--disable-quic",
                 "--disable-dev-shm-usage",
                 "--no-first-run",
                 "--disable-background-networking",
                 "--disable-component-update",
                 "--disable-sync",
                 "--user-data-dir=" + profile_.path().string(),
                 "--dump-dom",
                 std::string(url)};
    spec.time_limit = std::chrono::seconds(90);
    thread_ = std::thread([this, spec] {
      auto run = platform::run_process(spec);
      dom_ = run ? run->output : "run failed: " + run.error().what();
    });
    return {};
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  const std::string& dom() const { return dom_; }

 private:
  TempDir profile_;
  std::thread thread_;
  std::string dom_;
};

TEST(LoginBrowserTest, ChromiumSignsInThroughTheAuthorizePage) {
  if (!std::filesystem::exists(kChromium)) GTEST_SKIP() << kChromium << " is not installed";

  const bool real_store = platform::env_var("WENDLOW_TEST_REAL_SECRET_SERVICE") == "1";
  platform::MemoryCredentialStore memory_store;
  platform::CredentialStore& store = real_store ? platform::os_credential_store() : memory_store;
  // Distinct per run: tests may share one keyring.
  std::array<std::uint8_t, 8> noise{};
  ASSERT_TRUE(platform::fill_os_random(noise));
  std::string org_id = "org-browser-";
  for (const auto b : noise) org_id += std::to_string(b);

  TempDir state;
  ScopedEnv state_env(std::string(kStateDirEnv), state.path().string());
  ScopedEnv no_override(std::string(kCollectorSecretEnv), std::nullopt);
  FakeAuthorizePage page(org_id);
  HeadlessChromium chromium;
  std::ostringstream out;

  LoginOptions options;
  options.store = &store;
  options.opener = &chromium;
  options.out = &out;
  options.timeout = std::chrono::seconds(90);
  LoginResult result = run_browser_login(page.site_url(), "https://ingest.example.test", options);
  chromium.join();

  ASSERT_TRUE(std::holds_alternative<Connection>(result))
      << (std::holds_alternative<Error>(result) ? std::get<Error>(result).what() : "fault");
  const Connection expected{org_id, "col_browser", "https://deploy.example.test",
                            "https://ingest.example.test", 1893456000000};
  EXPECT_EQ(std::get<Connection>(result), expected);
  auto record = load_connection(state.path());
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(*record, expected);
  auto secret = load_collector_secret(store, org_id);
  ASSERT_TRUE(secret.ok()) << secret.error().what();
  EXPECT_EQ(*secret, "wcs_browser_secret");
  EXPECT_EQ(page.visits(), 1);
  EXPECT_NE(chromium.dom().find("<h2>Wendlow connected.</h2>"), std::string::npos)
      << chromium.dom();
  EXPECT_NE(out.str().find(page.site_url() + "collector/authorize?redirect_uri="),
            std::string::npos);

  if (real_store) {
    EXPECT_TRUE(delete_collector_secret(store, org_id).ok());
  }
}

}  // namespace
}  // namespace wendlow::embedder
