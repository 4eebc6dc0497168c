#include <gtest/gtest.h>
#include <windows.h>

#include "wendlow/platform/env.hpp"
#include "wendlow/platform/folders.hpp"
#include "wendlow/platform/testing/scoped_env.hpp"

namespace wendlow::platform {
namespace {

using testing::ScopedEnv;
using Path = std::filesystem::path;

constexpr std::string_view kName = "WENDLOW_PLATFORM_ENV_TEST";

TEST(EnvVar, UnicodeValuesAsUtf8) {
  const std::string_view values[] = {"", "  padded  ", "caf\xC3\xA9", "\xF0\x9F\x94\x91 key"};
  for (const auto value : values) {
    ScopedEnv env(std::string(kName), value);
    EXPECT_EQ(env_var(kName), std::string(value));
  }
  ScopedEnv unset(std::string(kName), std::nullopt);
  EXPECT_EQ(env_var(kName), std::nullopt);
  EXPECT_EQ(env_path(kName), std::nullopt);
}

TEST(EnvVar, AnUnpairedSurrogateKeepsItsGeneralisedForm) {
  const std::wstring wide_name(kName.begin(), kName.end());
  ASSERT_TRUE(SetEnvironmentVariableW(wide_name.c_str(), L"a\xD800z"));
  EXPECT_EQ(env_var(kName), "a\xED\xA0\x80z");
  EXPECT_EQ(env_path(kName)->native(), L"a\xD800z");  // the path keeps the value unchanged
  ASSERT_TRUE(unset_env_var(kName));
}

TEST(SetEnvVar, TheGeneralisedFormSetsTheSurrogateBack) {
  struct Case {
    std::string_view value;
    std::wstring_view wide;
  };
  const Case cases[] = {
      {"a\xED\xA0\x80z", L"a\xD800z"},                            // a lone high surrogate
      {"\xED\xBF\xBF", L"\xDFFF"},                                // a lone low surrogate
      {"caf\xC3\xA9 \xF0\x9F\x94\x91", L"caf\u00e9 \U0001F511"},  // plain text
      {"x\xFFy\xC3", L"x\xFFFDy\xFFFD"},                          // malformed bytes
      {"\xE0\x80\xAF", L"\xFFFD\xFFFD\xFFFD"},                    // an overlong form
      {"a\xE2\x82", L"a\xFFFD"},                                  // a truncated sequence
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.value)));
    ASSERT_TRUE(set_env_var(kName, c.value));
    EXPECT_EQ(env_path(kName)->native(), c.wide);
  }
  // What env_var reads is set back unchanged.
  const std::wstring wide_name(kName.begin(), kName.end());
  ASSERT_TRUE(SetEnvironmentVariableW(wide_name.c_str(), L"q\xDBFF\xD800"));
  const auto read = env_var(kName);
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(set_env_var(kName, *read));
  EXPECT_EQ(env_path(kName)->native(), L"q\xDBFF\xD800");
  ASSERT_TRUE(unset_env_var(kName));
}

TEST(EnvVar, LongValues) {
  // Longer than the first read's buffer.
  const std::string value(5000, 'v');
  ScopedEnv env(std::string(kName), value);
  EXPECT_TRUE(env_var(kName) == value);
}

TEST(RoamingAppDataDir, IsTheKnownFolder) {
  const auto dir = roaming_app_data_dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(dir->is_absolute()) << dir->string();
  EXPECT_TRUE(std::filesystem::is_directory(*dir)) << dir->string();
  // The known folder, not the variable that usually names it.
  ScopedEnv appdata("APPDATA", "C:\\elsewhere");
  EXPECT_EQ(roaming_app_data_dir(), dir);
}

TEST(HomeDir, HomeWhateverItsValueElseUserProfile) {
  struct Case {
    const char* name;
    std::optional<std::string_view> home;
    std::optional<std::string_view> user_profile;
    std::optional<Path> expected;
  };
  const Case cases[] = {
      {"HOME set", "D:\\home\\u", "C:\\Users\\u", Path("D:\\home\\u")},
      {"HOME empty is used as it is", "", "C:\\Users\\u", Path("")},
      {"HOME unset", std::nullopt, "C:\\Users\\J\xC3\xBCrgen", Path(L"C:\\Users\\J\u00fcrgen")},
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
