// A build configured with the Base64 of a key file that `minisign -G` wrote, as a release engineer
// configures one: its settings carry that key, and an update signed with the key's secret half
// is found, downloaded, verified and started from a loopback HTTPS host.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "update_fixtures.hpp"
#include "wendlow/updater/updater.hpp"

namespace wendlow::updater {
namespace {

TEST(ConfiguredKey, ABuildWithAMinisignKeyFileUpdatesFromALoopbackHost) {
  Settings settings = build_settings();
  ASSERT_EQ(settings.pubkey, WENDLOW_CONFIGURED_PUBKEY);
  // The whole file, comment line included; that line's key id has no leading zeros, so the
  // file's length, and with it the Base64's, varies from key to key.
  const std::string key_bytes =
      testing::read_whole_file(std::filesystem::path(WENDLOW_CONFIGURED_KEY_DIR) / "key.pub");
  ASSERT_FALSE(key_bytes.empty());
  ASSERT_EQ(testing::base64_decode(settings.pubkey), key_bytes);

  platform::testing::TempDir dir;
  const auto marker = dir.path() / "installed";
  const std::string installer = testing::test_installer(marker);
  const testing::MinisignKeys keys{std::filesystem::path(WENDLOW_CONFIGURED_KEY_DIR)};
  testing::LoopbackServer server(true);
  const std::string manifest = R"({"version":"0.1.26","platforms":{"linux-x86_64-)" +
                               settings.installer_kind + R"(":{"url":")" +
                               server.url("/installer") + R"(","signature":")" +
                               keys.sign(installer, false) + R"("}}})";
  server.server().Get("/wendlow/desktop/latest.json",
                      [&](const httplib::Request&, httplib::Response& res) {
                        res.set_content(manifest, "application/json");
                      });
  server.server().Get("/installer", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(installer, "application/octet-stream");
  });
  server.start();

  // Only where the manifest lives and whom to trust for the loopback host differ from a release.
  settings.endpoints = {server.url("/wendlow/desktop/latest.json")};
  settings.test_ca_file = testing::test_pki().ca_file;
  settings.installer_parent_dir = dir.path();
  std::vector<std::string> steps;
  RunningApp app;
  app.version = "0.1.25";
  app.executable = "/opt/wendlow/wendlow-desktop";
  app.exit_cleanup = [&] { steps.push_back("cleanup"); };
  app.exit_process = [&](int code) { steps.push_back("exit " + std::to_string(code)); };
  auto updater = make_updater(settings, app);
  ASSERT_TRUE(updater.ok()) << updater.error().what();

  auto offer = (*updater)->check();
  ASSERT_TRUE(offer.ok()) << offer.error().what();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "0.1.26");
  const Status installed = (*updater)->download_and_install(**offer, {}, {});
  ASSERT_TRUE(installed.ok()) << installed.error().what();
  EXPECT_EQ(steps, (std::vector<std::string>{"cleanup", "exit 0"}));
  EXPECT_TRUE(testing::wait_for_file(marker));
}

}  // namespace
}  // namespace wendlow::updater
