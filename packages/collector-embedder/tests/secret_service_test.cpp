// Round trips through the real Secret Service, checked with an independent client (secret-tool).
// Runs only with WENDLOW_TEST_REAL_SECRET_SERVICE=1, which scripts/with-test-session sets inside
// its private session bus and throw-away keyring.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <vector>

#include "wendlow/embedder/secret_store.hpp"
#include "wendlow/platform/env.hpp"
#include "wendlow/platform/process.hpp"
#include "wendlow/platform/random.hpp"
#include "wendlow/platform/testing/scoped_env.hpp"

namespace wendlow::embedder {
namespace {

Result<platform::ProcessResult> run(std::string program, std::vector<std::string> args) {
  platform::ProcessSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  spec.time_limit = std::chrono::seconds(30);
  return platform::run_process(spec);
}

// The secret that secret-tool finds for the organisation; none when it finds nothing.
std::optional<std::string> secret_tool_lookup(const std::string& org_id) {
  auto lookup =
      run("secret-tool", {"lookup", "service", std::string(kCredentialService), "account", org_id});
  if (!lookup || !lookup->succeeded()) return std::nullopt;
  return lookup->output;
}

// How many items secret-tool finds for the organisation (each listing starts with "[").
int secret_tool_item_count(const std::string& org_id) {
  auto search = run("secret-tool", {"search", "--all", "service", std::string(kCredentialService),
                                    "account", org_id});
  if (!search) return -1;
  int count = 0;
  std::size_t pos = 0;
  while (pos < search->output.size()) {
    if (search->output[pos] == '[') ++count;
    const std::size_t end = search->output.find('\n', pos);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return count;
}

// Stores with secret-tool, as another program on the desktop could.
bool secret_tool_store(const std::string& org_id, const std::string& secret) {
  // The values travel as arguments of the script, never as part of its text.
  auto store = run("sh", {"-c",
                          "printf %s \"$1\" | secret-tool store --label=other service \"$2\" "
                          "account \"$3\"",
                          "sh", secret, std::string(kCredentialService), org_id});
  return store && store->succeeded();
}

class RealSecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform::env_var("WENDLOW_TEST_REAL_SECRET_SERVICE") != "1") {
      GTEST_SKIP() << "set WENDLOW_TEST_REAL_SECRET_SERVICE=1 (scripts/with-test-session does)";
    }
    // Distinct per test process: ctest runs tests in parallel against one keyring.
    std::array<std::uint8_t, 6> noise{};
    ASSERT_TRUE(platform::fill_os_random(noise));
    org_ = "wendlow-test-" + std::to_string(::getpid());
    for (const auto b : noise) org_ += std::to_string(b);
    other_org_ = org_ + "-other";
  }
  void TearDown() override {
    if (org_.empty()) return;
    (void)delete_collector_secret(org_);
    (void)delete_collector_secret(other_org_);
  }

  platform::testing::ScopedEnv no_override_{std::string(kCollectorSecretEnv), std::nullopt};
  std::string org_, other_org_;
};

TEST_F(RealSecretServiceTest, RoundTripSeenByAnIndependentClient) {
  const std::string secret = "wcs_caf\xC3\xA9 \xF0\x9F\x98\x80 \"quoted\" $HOME";
  ASSERT_EQ(secret_tool_lookup(org_), std::nullopt);
  auto stored = store_collector_secret(org_, secret);
  ASSERT_TRUE(stored) << stored.error().what();
  ASSERT_TRUE(store_collector_secret(other_org_, "other"));
  EXPECT_EQ(secret_tool_lookup(org_), secret);
  EXPECT_EQ(load_collector_secret(org_).value(), secret);

  ASSERT_TRUE(store_collector_secret(org_, "replaced"));
  EXPECT_EQ(secret_tool_lookup(org_), "replaced");
  EXPECT_EQ(secret_tool_lookup(other_org_), "other");

  auto deleted = delete_collector_secret(org_);
  ASSERT_TRUE(deleted) << deleted.error().what();
  EXPECT_EQ(secret_tool_lookup(org_), std::nullopt);
  EXPECT_EQ(load_collector_secret(org_).value(), std::nullopt);
  EXPECT_TRUE(delete_collector_secret(org_));  // already gone
  EXPECT_EQ(secret_tool_lookup(other_org_), "other");
}

TEST_F(RealSecretServiceTest, ReadsWhatAnotherClientStored) {
  ASSERT_TRUE(secret_tool_store(org_, "from secret-tool"));
  EXPECT_EQ(load_collector_secret(org_).value(), "from secret-tool");
  // The same entry: replaced, not joined by a second item that reads could pick instead.
  auto stored = store_collector_secret(org_, "ours");
  ASSERT_TRUE(stored) << stored.error().what();
  EXPECT_EQ(secret_tool_item_count(org_), 1);
  EXPECT_EQ(secret_tool_lookup(org_), "ours");
  EXPECT_EQ(load_collector_secret(org_).value(), "ours");
}

TEST_F(RealSecretServiceTest, UndecodableSecretFailsToRead) {
  ASSERT_TRUE(platform::os_credential_store().write(kCredentialService, org_, "\xFF\xFE\x00"));
  EXPECT_EQ(load_collector_secret(org_).error().what(),
            "read Collector Credential from OS keychain: Data is not UTF-8 encoded");
}

}  // namespace
}  // namespace wendlow::embedder
