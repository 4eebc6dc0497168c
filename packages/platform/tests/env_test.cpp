#include "wendlow/platform/env.hpp"

#include <gtest/gtest.h>

#include "wendlow/platform/testing/scoped_env.hpp"

namespace wendlow::platform {
namespace {

constexpr std::string_view kName = "WENDLOW_PLATFORM_ENV_TEST";

TEST(EnvVar, ReturnsTheBytesAsHeld) {
  const std::string_view values[] = {"", "  padded  ", "caf\xC3\xA9", "not \xFF utf-8"};
  for (const auto value : values) {
    testing::ScopedEnv env(std::string(kName), value);
    EXPECT_EQ(env_var(kName), std::string(value));
    EXPECT_EQ(env_path(kName), std::filesystem::path(std::string(value)));
  }
}

TEST(EnvVar, UnsetIsNone) {
  testing::ScopedEnv env(std::string(kName), std::nullopt);
  EXPECT_EQ(env_var(kName), std::nullopt);
  EXPECT_EQ(env_path(kName), std::nullopt);
}

TEST(ScopedEnv, RestoresTheEarlierState) {
  ASSERT_TRUE(unset_env_var(kName));
  {
    testing::ScopedEnv outer(std::string(kName), "outer");
    {
      testing::ScopedEnv inner(std::string(kName), std::nullopt);
      EXPECT_EQ(env_var(kName), std::nullopt);
    }
    EXPECT_EQ(env_var(kName), "outer");
  }
  EXPECT_EQ(env_var(kName), std::nullopt);
}

}  // namespace
}  // namespace wendlow::platform
