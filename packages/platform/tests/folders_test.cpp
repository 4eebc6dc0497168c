#include "wendlow/platform/folders.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "wendlow/platform/testing/scoped_env.hpp"

namespace wendlow::platform {
namespace {

using testing::ScopedEnv;
using Path = std::filesystem::path;

TEST(RoamingAppDataDir, FollowsTheXdgConfigHomeRule) {
  struct Case {
    const char* name;
    std::optional<std::string_view> xdg_config_home;
    std::optional<std::string_view> home;
    std::optional<Path> expected;
  };
  const Case cases[] = {
      {"absolute XDG_CONFIG_HOME wins", "/x/config", "/home/u", Path("/x/config")},
      {"unset XDG_CONFIG_HOME", std::nullopt, "/home/u", Path("/home/u/.config")},
      {"empty XDG_CONFIG_HOME is ignored", "", "/home/u", Path("/home/u/.config")},
      {"relative XDG_CONFIG_HOME is ignored", "rel/config", "/home/u", Path("/home/u/.config")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg_config_home);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(roaming_app_data_dir(), c.expected);
  }
}

TEST(RoamingAppDataDir, WithoutHomeUsesTheAccountsHomeFolder) {
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  const auto dir = roaming_app_data_dir();
  ASSERT_TRUE(dir.has_value());  // this process's user has a password-database entry
  EXPECT_TRUE(dir->is_absolute());
  EXPECT_EQ(dir->filename(), ".config");
}

TEST(HomeDir, HomeWhateverItsValueElseUserProfile) {
  struct Case {
    const char* name;
    std::optional<std::string_view> home;
    std::optional<std::string_view> user_profile;
    std::optional<Path> expected;
  };
  const Case cases[] = {
      {"HOME set", "/home/u", "/profile", Path("/home/u")},
      {"HOME empty is used as it is", "", "/profile", Path("")},
      {"HOME unset", std::nullopt, "/profile", Path("/profile")},
      {"neither set", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv home("HOME", c.home);
    ScopedEnv profile("USERPROFILE", c.user_profile);
    EXPECT_EQ(home_dir(), c.expected);
  }
}

}  // namespace
}  // namespace wendlow::platform
