// The plugin against loopback servers: HTTPS with a CA made for the run, installers signed with a
// minisign key pair made for the run.
#include "wendlow/updater/updater.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "support/private_folder.hpp"
#include "update_fixtures.hpp"
#include "wendlow/updater/manifest.hpp"

namespace wendlow::updater {
namespace {

using testing::LoopbackServer;
using testing::MinisignKeys;

class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keys_ = new MinisignKeys(); }
  static void TearDownTestSuite() { delete keys_; }

  Settings settings(std::string endpoint) const {
    Settings s;
    s.endpoints = {std::move(endpoint)};
    s.pubkey = keys_->pubkey_setting();
    s.installer_kind = "run";
    s.test_ca_file = trust_ ? trust_->ca_file() : std::nullopt;
    s.installer_parent_dir = dir_.path();
    s.low_speed_time = std::chrono::seconds(5);
    return s;
  }
  RunningApp app() {
    RunningApp a;
    a.version = "0.1.25";
    a.executable = "/opt/wendlow/wendlow-desktop";
    a.args = {"--flag", "two words", "it's \"quoted\" $(x)"};
    a.exit_cleanup = [this] { events_.push_back("cleanup"); };
    a.exit_process = [this](int code) { events_.push_back("exit " + std::to_string(code)); };
    return a;
  }
  std::unique_ptr<Updater> make(Settings s) {
    auto u = make_updater(std::move(s), app());
    EXPECT_TRUE(u.ok()) << u.error().what();
    return std::move(*u);
  }
  void serve_manifest(const std::string& body, int status = 200) {
    server_.server().Get("/wendlow/desktop/latest.json",
                         [body, status](const httplib::Request&, httplib::Response& res) {
                           res.status = status;
                           if (status != 204) res.set_content(body, "application/json");
                         });
  }
  bool dir_is_empty() const { return std::filesystem::is_empty(dir_.path()); }

  static MinisignKeys* keys_;
  platform::testing::TempDir dir_;
  LoopbackServer server_{true};
  std::optional<testing::TestCaTrust> trust_{std::in_place};
  std::vector<std::string> events_;
};
MinisignKeys* UpdaterTest::keys_ = nullptr;

TEST_F(UpdaterTest, CheckOffersOnlyNewerVersions) {
  struct Case {
    const char* version;
    bool offered;
  };
  const Case cases[] = {{"0.1.26-beta.1", true}, {"0.1.26", true},       {"1.0.0", true},
                        {"0.1.25", false},       {"0.1.25-rc.1", false}, {"0.1.24", false},
                        {"0.0.99", false}};
  // This system's keys: the kind's own, then the plain one.
  const auto keys = platform_keys("run");
  std::string version;
  server_.server().Get("/wendlow/desktop/latest.json",
                       [&version, &keys](const httplib::Request& req, httplib::Response& res) {
                         EXPECT_EQ(req.get_header_value("Accept"), "application/json");
                         res.set_content(R"({"version":")" + version +
                                             R"(","pub_date":"2026-01-02T03:04:05Z","platforms":{
            ")" + keys.at(1) + R"(":{"url":"https://127.0.0.1/plain","signature":"s"},
            ")" + keys.at(0) + R"(":{"url":"https://127.0.0.1/run","signature":"s"}}})",
                                         "application/json");
                       });
  server_.start();
  auto updater = make(settings(server_.url("/wendlow/desktop/latest.json")));
  for (const auto& c : cases) {
    version = c.version;
    auto offer = updater->check();
    ASSERT_TRUE(offer.ok()) << c.version << ": " << offer.error().what();
    ASSERT_EQ(offer->has_value(), c.offered) << c.version;
    if (c.offered) {
      EXPECT_EQ((*offer)->version, c.version);
      EXPECT_EQ((*offer)->url, "https://127.0.0.1/run");
    }
  }
}

TEST_F(UpdaterTest, NoContentMeansNoNewerRelease) {
  serve_manifest("", 204);
  server_.start();
  auto offer = make(settings(server_.url("/wendlow/desktop/latest.json")))->check();
  ASSERT_TRUE(offer.ok()) << offer.error().what();
  EXPECT_FALSE(offer->has_value());
}

TEST_F(UpdaterTest, CheckFailures) {
  server_.server().Get("/redirect", [this](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server_.url("/wendlow/desktop/latest.json"));
  });
  server_.server().Get("/broken", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"version":"9.0.0","pub_date":"not a date","url":"u","signature":"s"})",
                    "application/json");
  });
  server_.server().Get("/error",
                       [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  server_.server().Get("/huge", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(2 << 20, ' '), "application/json");
  });
  serve_manifest(R"({"version":"9.0.0","url":"https://127.0.0.1/x","signature":"s"})");
  server_.start();

  auto serve_on = [](LoopbackServer& server) {
    server.server().Get(
        "/wendlow/desktop/latest.json", [](const httplib::Request&, httplib::Response& res) {
          res.set_content(R"({"version":"9.0.0","url":"https://127.0.0.1/x","signature":"s"})",
                          "application/json");
        });
  };
  LoopbackServer plain(false);
  serve_on(plain);
  plain.start();

  struct Case {
    std::string endpoint;
    std::string text;  // a part of the failure text
  };
  const Case cases[] = {
      {server_.url("/redirect"), "302 Found"},
      {server_.url("/broken"), "pub_date"},
      {server_.url("/error"), "500 Internal Server Error"},
      {server_.url("/huge"), "larger than the limit"},
      {"https://127.0.0.1:1/wendlow/desktop/latest.json", "update request failed"},
  };
  for (const auto& c : cases) {
    auto offer = make(settings(c.endpoint))->check();
    ASSERT_FALSE(offer.ok()) << c.endpoint;
    EXPECT_NE(offer.error().what().find(c.text), std::string::npos) << offer.error().what();
  }

  // The system's roots do not know the test CA: the peer is verified.
  trust_.reset();
  auto unverified = make(settings(server_.url("/wendlow/desktop/latest.json")))->check();
  EXPECT_FALSE(unverified.ok());
  trust_.emplace();

  // A certificate of the trusted CA for another host name: the host is verified.
  LoopbackServer other_host(true, LoopbackServer::Certificate::kOtherHost);
  serve_on(other_host);
  other_host.start();
  auto wrong_host = make(settings(other_host.url("/wendlow/desktop/latest.json")))->check();
  ASSERT_FALSE(wrong_host.ok());
  EXPECT_NE(wrong_host.error().what().find("update request failed"), std::string::npos);

  // A plain-HTTP endpoint is refused when the updater is made, and cannot be reached either way.
  EXPECT_FALSE(make_updater(settings(plain.url("/wendlow/desktop/latest.json")), app()).ok());
}

TEST_F(UpdaterTest, UpdaterCannotBeMadeWithoutAValidSetup) {
  auto s = settings("https://127.0.0.1/wendlow/desktop/latest.json");
  s.pubkey.clear();
  auto no_key = make_updater(s, app());
  ASSERT_FALSE(no_key.ok());
  EXPECT_EQ(no_key.error().what(), "no update public key is configured");

  s = settings("https://127.0.0.1/wendlow/desktop/latest.json");
  s.endpoints.clear();
  EXPECT_FALSE(make_updater(s, app()).ok());
  s = settings("https://127.0.0.1/wendlow/desktop/latest.json");
  s.pubkey = "AAAA";
  EXPECT_FALSE(make_updater(s, app()).ok());

  // A release build without a key configured fails closed.
  const auto built = build_settings();
  if (built.pubkey.empty()) {
    EXPECT_FALSE(make_updater(built, app()).ok());
  }
}

TEST_F(UpdaterTest, InstallWritesAPrivateFileStartsItByArgumentsAndExits) {
  const auto marker = dir_.path() / "marker";
  const std::string installer = testing::test_installer(marker);
  server_.server().Get("/installer", [&](const httplib::Request& req, httplib::Response& res) {
    EXPECT_EQ(req.get_header_value("Accept"), "application/octet-stream");
    res.set_content(installer, "application/octet-stream");
  });
  server_.start();
  auto updater = make(settings(server_.url("/wendlow/desktop/latest.json")));
  std::size_t chunks = 0;
  bool finished = false;
  const Offer offer{"0.1.26", server_.url("/installer"), keys_->sign(installer, false)};
  const auto status = updater->download_and_install(
      offer, [&](std::size_t n, std::uint64_t) { chunks += n; }, [&] { finished = true; });
  ASSERT_TRUE(status.ok()) << status.error().what();
  EXPECT_EQ(chunks, installer.size());
  EXPECT_TRUE(finished);
  EXPECT_EQ(events_, (std::vector<std::string>{"cleanup", "exit 0"}));

  ASSERT_TRUE(testing::wait_for_file(marker));
  EXPECT_EQ(testing::read_whole_file(marker.string() + ".args"),
            "--passive\n--\n--flag\ntwo words\nit's \"quoted\" $(x)\n");
  // One new private folder holding the installer.
  std::vector<std::filesystem::path> folders;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    if (e.is_directory()) folders.push_back(e.path());
  }
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(testing::read_whole_file(folders[0] / "wendlow-desktop-setup.run"), installer);
  if (const auto unseen = testing::folder_access_unseen()) GTEST_SKIP() << *unseen;
  EXPECT_TRUE(testing::is_private_folder(folders[0]));
}

TEST_F(UpdaterTest, DownloadFailures) {
  server_.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such file", "text/plain");
  });
  server_.server().Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server_.url("/missing"));
  });
  // An endless body without a length: only the cap ends it.
  server_.server().Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [](std::size_t, httplib::DataSink& sink) {
                                       static const std::string block(64 << 10, 'z');
                                       return sink.write(block.data(), block.size());
                                     });
  });
  server_.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(3 << 20, 'b'), "application/octet-stream");
  });
  server_.start();
  auto s = settings(server_.url("/wendlow/desktop/latest.json"));
  s.max_download_bytes = 1 << 20;
  auto updater = make(s);

  struct Case {
    std::string path;
    std::string text;
  };
  const Case cases[] = {
      {"/missing", "Download request failed with status: 404 Not Found"},
      {"/moved", "Download request failed with status: 302 Found"},
      {"/endless", "the answer is larger than the limit of 1048576 bytes"},
      {"/big", "the answer is larger than the limit of 1048576 bytes"},
  };
  for (const auto& c : cases) {
    const Offer offer{"0.1.26", server_.url(c.path), keys_->sign("x", false)};
    const auto status = updater->download_and_install(offer, {}, {});
    ASSERT_FALSE(status.ok()) << c.path;
    EXPECT_EQ(status.error().what(), c.text);
  }
  // A plain-HTTP download URL is never fetched.
  const auto plain = updater->download_and_install(
      Offer{"0.1.26", "http://127.0.0.1:1/x", keys_->sign("x", false)}, {}, {});
  EXPECT_FALSE(plain.ok());
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(dir_is_empty());
}

// A host that sends two bytes every 200 ms and never finishes: the manifest fails at its overall
// time limit, the download at its minimum speed, each with a text that says so.
TEST_F(UpdaterTest, ATricklingHostFailsAtTheTimeLimits) {
  std::atomic<bool> stop = false;
  auto trickle = [&stop](const char* first) {
    return [&stop, first](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/octet-stream", [&stop, first](std::size_t offset, httplib::DataSink& sink) {
            if (stop) return false;
            if (offset == 0) return sink.write(first, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return !stop && sink.write("  ", 2);
          });
    };
  };
  server_.server().Get("/wendlow/desktop/latest.json", trickle("{"));
  server_.server().Get("/installer", trickle("x"));
  server_.start();
  auto s = settings(server_.url("/wendlow/desktop/latest.json"));
  s.manifest_time_limit = std::chrono::milliseconds(1000);
  s.low_speed_time = std::chrono::seconds(1);
  auto updater = make(s);

  const auto checked_at = std::chrono::steady_clock::now();
  auto offer = updater->check();
  const auto check_took = std::chrono::steady_clock::now() - checked_at;
  ASSERT_FALSE(offer.ok());
  EXPECT_EQ(offer.error().what(), "The update manifest did not arrive within 1 second.");
  EXPECT_LT(check_took, std::chrono::seconds(10));

  const auto status = updater->download_and_install(
      Offer{"0.1.26", server_.url("/installer"), keys_->sign("x", false)}, {}, {});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().what(),
            "The download was abandoned: it was slower than 64 KiB/s for 1 second.");
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(dir_is_empty());
  stop = true;
}

// An installer that cannot be started (here: no program at all, though properly signed) leaves the
// application as it was: the exit clean-up never ran, the process goes on, and the folder the
// installer was written to is gone.
TEST_F(UpdaterTest, AnInstallerThatDoesNotStartLeavesNoFolderAndRunsNoCleanup) {
  const std::string not_a_program = "this is no program\n";
  server_.server().Get("/installer", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(not_a_program, "application/octet-stream");
  });
  server_.start();
  auto updater = make(settings(server_.url("/wendlow/desktop/latest.json")));
  const auto status = updater->download_and_install(
      Offer{"0.1.26", server_.url("/installer"), keys_->sign(not_a_program, false)}, {}, {});
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().what().find("cannot start the installer"), std::string::npos)
      << status.error().what();
  EXPECT_TRUE(events_.empty()) << "the exit clean-up or the exit ran";
  EXPECT_TRUE(dir_is_empty());
}

}  // namespace
}  // namespace wendlow::updater
