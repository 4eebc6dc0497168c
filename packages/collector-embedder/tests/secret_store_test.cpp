#include "wendlow/embedder/secret_store.hpp"

#include <gtest/gtest.h>

#include "wendlow/platform/memory_credential_store.hpp"
#include "wendlow/platform/testing/scoped_env.hpp"

namespace wendlow::embedder {
namespace {

using platform::MemoryCredentialStore;
using platform::testing::ScopedEnv;

constexpr std::string_view kService = "wendlow-collector";

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

class SecretStoreTest : public ::testing::Test {
 protected:
  ScopedEnv no_override_{std::string(kCollectorSecretEnv), std::nullopt};
  MemoryCredentialStore store_;
};

TEST_F(SecretStoreTest, StoresUnderServiceAndOrganisation) {
  ASSERT_TRUE(store_collector_secret(store_, "org_1", "s1"));
  ASSERT_TRUE(store_collector_secret(store_, "org_2", "s2"));
  ASSERT_TRUE(store_collector_secret(store_, "org_1", "s1-new"));  // replaces
  EXPECT_EQ(store_.raw(kService, "org_1"), "s1-new");
  EXPECT_EQ(store_.raw(kService, "org_2"), "s2");
  EXPECT_EQ(store_.size(), 2u);
  EXPECT_EQ(load_collector_secret(store_, "org_1").value(), "s1-new");
  EXPECT_EQ(load_collector_secret(store_, "org_3").value(), std::nullopt);
}

TEST_F(SecretStoreTest, DeletingAMissingEntrySucceeds) {
  ASSERT_TRUE(store_collector_secret(store_, "org_1", "s1"));
  ASSERT_TRUE(store_collector_secret(store_, "org_2", "s2"));
  EXPECT_TRUE(delete_collector_secret(store_, "org_1"));
  EXPECT_TRUE(delete_collector_secret(store_, "org_1"));
  EXPECT_TRUE(delete_collector_secret(store_, "never"));
  EXPECT_EQ(load_collector_secret(store_, "org_1").value(), std::nullopt);
  EXPECT_EQ(load_collector_secret(store_, "org_2").value(), "s2");
}

TEST_F(SecretStoreTest, OverrideAppliesToReadsOnly) {
  ASSERT_TRUE(store_collector_secret(store_, "org_1", "stored"));
  ScopedEnv env(std::string(kCollectorSecretEnv), " from-env ");
  EXPECT_EQ(load_collector_secret(store_, "org_1").value(), " from-env ");  // untrimmed
  EXPECT_EQ(load_collector_secret(store_, "no-entry").value(), " from-env ");
  ASSERT_TRUE(store_collector_secret(store_, "org_1", "written"));
  EXPECT_EQ(store_.raw(kService, "org_1"), "written");
  ASSERT_TRUE(delete_collector_secret(store_, "org_1"));
  EXPECT_EQ(store_.raw(kService, "org_1"), std::nullopt);
  // Even a broken store is not consulted for reads.
  store_.fail_with(platform::platform_failure_error("down"));
  EXPECT_EQ(load_collector_secret(store_, "org_1").value(), " from-env ");
}

TEST_F(SecretStoreTest, OverrideValues) {
  ASSERT_TRUE(store_collector_secret(store_, "org_1", "stored"));
  struct Case {
    std::string_view value;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", "stored"},  // empty: as if unset
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},                         // invalid bytes become U+FFFD
      {"\xE2\x82", "\xEF\xBF\xBD"},  // one U+FFFD for a truncated sequence
      {"\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    ScopedEnv env(std::string(kCollectorSecretEnv), c.value);
    EXPECT_EQ(load_collector_secret(store_, "org_1").value(), c.expected);
  }
}

TEST_F(SecretStoreTest, SecretLimitInUtf16CodeUnits) {
  struct Case {
    const char* name;
    std::string secret;
    bool stored;
  };
  const Case cases[] = {
      {"1,280 ASCII", std::string(1280, 'a'), true},
      {"1,281 ASCII", std::string(1281, 'a'), false},
      {"1,280 two-byte characters (2,560 UTF-8 bytes)", repeat("\xC3\xA9", 1280), true},
      {"1,281 three-byte characters", repeat("\xE2\x82\xAC", 1281), false},
      {"640 surrogate pairs", repeat("\xF0\x9F\x98\x80", 640), true},
      {"640 surrogate pairs and one more unit", repeat("\xF0\x9F\x98\x80", 640) + "a", false},
      {"empty", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto status = store_collector_secret(store_, "org", c.secret);
    EXPECT_EQ(status.ok(), c.stored);
    if (c.stored) {
      EXPECT_EQ(store_.raw(kService, "org"), c.secret);
    } else {
      EXPECT_EQ(status.error().what(),
                "write Collector Credential to OS keychain: Attribute 'secret' is longer than "
                "platform limit of 1280 chars");
    }
    ASSERT_TRUE(delete_collector_secret(store_, "org"));
  }
  EXPECT_EQ(store_collector_secret(store_, "org", "a\xFF").error().what(),
            "write Collector Credential to OS keychain: Data is not UTF-8 encoded");
  EXPECT_EQ(store_.size(), 0u);
}

TEST_F(SecretStoreTest, AccountsTheStoreCannotAddress) {
  ASSERT_TRUE(store_collector_secret(store_, std::string(513, 'o'), "s"));
  ASSERT_TRUE(store_collector_secret(store_, repeat("\xC3\xA9", 256) + "o", "s"));  // 513 bytes
  struct Case {
    std::string org_id;
    std::string_view cause;
  };
  const Case cases[] = {
      {std::string(514, 'o'), "Attribute 'account' is longer than platform limit of 513 chars"},
      {repeat("\xC3\xA9", 257), "Attribute 'account' is longer than platform limit of 513 chars"},
      {std::string("a\0b", 3), "Attribute account is invalid: contains a NUL character"},
      {"a\xFF", "Attribute account is invalid: not valid UTF-8"},
  };
  for (const auto& c : cases) {
    const std::string expected = "open keychain entry: " + std::string(c.cause);
    EXPECT_EQ(load_collector_secret(store_, c.org_id).error().what(), expected);
    EXPECT_EQ(store_collector_secret(store_, c.org_id, "s").error().what(), expected);
    EXPECT_EQ(delete_collector_secret(store_, c.org_id).error().what(), expected);
  }
  EXPECT_EQ(store_.size(), 2u);
}

TEST_F(SecretStoreTest, StoreFailuresCarryTheirContext) {
  store_.put_raw(kService, "odd", "\xFF\xFE\xFD");
  EXPECT_EQ(load_collector_secret(store_, "odd").error().what(),
            "read Collector Credential from OS keychain: Data is not UTF-8 encoded");

  store_.fail_with(platform::no_storage_access_error("locked"));
  const std::string cause = "Couldn't access platform secure storage: locked";
  EXPECT_EQ(load_collector_secret(store_, "o").error().what(),
            "read Collector Credential from OS keychain: " + cause);
  EXPECT_EQ(store_collector_secret(store_, "o", "s").error().what(),
            "write Collector Credential to OS keychain: " + cause);
  EXPECT_EQ(delete_collector_secret(store_, "o").error().what(),
            "remove Collector Credential from OS keychain: " + cause);
}

}  // namespace
}  // namespace wendlow::embedder
