#include "wendlow/platform/memory_credential_store.hpp"

#include <gtest/gtest.h>

namespace wendlow::platform {
namespace {

TEST(MemoryCredentialStore, BehavesLikeAnOsStore) {
  MemoryCredentialStore store;
  EXPECT_EQ(store.read("svc", "a").value(), std::nullopt);
  ASSERT_TRUE(store.write("svc", "a", "one"));
  ASSERT_TRUE(store.write("svc", "b", "two"));
  ASSERT_TRUE(store.write("svc", "a", "three"));  // replaces, keeps b
  EXPECT_EQ(store.read("svc", "a").value(), "three");
  EXPECT_EQ(store.read("svc", "b").value(), "two");
  EXPECT_EQ(store.read("other", "a").value(), std::nullopt);
  EXPECT_EQ(store.remove("svc", "a").value(), true);
  EXPECT_EQ(store.remove("svc", "a").value(), false);
  EXPECT_EQ(store.size(), 1u);
}

TEST(MemoryCredentialStore, UndecodableBlobAndInjectedFailure) {
  MemoryCredentialStore store;
  store.put_raw("svc", "a", "\xFF\xFE");
  EXPECT_EQ(store.read("svc", "a").error().what(), "Data is not UTF-8 encoded");
  store.fail_with(no_storage_access_error("no session bus"));
  EXPECT_EQ(store.write("svc", "b", "x").error().what(),
            "Couldn't access platform secure storage: no session bus");
  EXPECT_FALSE(store.remove("svc", "a"));
  store.fail_with(std::nullopt);
  EXPECT_EQ(store.remove("svc", "a").value(), true);
}

TEST(CredentialErrors, Texts) {
  EXPECT_EQ(platform_failure_error("boom").what(), "Platform secure storage failure: boom");
  EXPECT_EQ(too_long_error("secret", 1280).what(),
            "Attribute 'secret' is longer than platform limit of 1280 chars");
  EXPECT_EQ(invalid_attribute_error("target", "empty").what(),
            "Attribute target is invalid: empty");
}

}  // namespace
}  // namespace wendlow::platform
