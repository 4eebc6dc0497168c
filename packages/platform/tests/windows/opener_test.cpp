// The Windows opener. Only opening a folder is shown succeeding: a URL would reach Wine's
// browser bridge and, through it, a browser of the machine running the tests.

#include "wendlow/platform/opener.hpp"

#include <gtest/gtest.h>

#include "wendlow/platform/testing/temp_dir.hpp"

namespace wendlow::platform {
namespace {

TEST(ShellOpener, OpensAnAbsoluteFolder) {
  testing::TempDir tmp;
  const auto folder = tmp.path() / "my logs & more";
  std::filesystem::create_directory(folder);
  const auto st = system_opener().open_path(folder);
  EXPECT_TRUE(st) << st.error().what();
}

TEST(ShellOpener, RefusesWhatIsNotAUrlOrAnAbsolutePath) {
  EXPECT_FALSE(system_opener().open_path("relative\\logs"));
  EXPECT_FALSE(system_opener().open_path("\\rooted\\without\\drive"));
  const char* not_urls[] = {"C:\\Windows\\System32\\calc.exe", "calc.exe", "c:calc", ":x", ""};
  for (const auto* url : not_urls) {
    const auto st = system_url_opener().open_url(url);
    ASSERT_FALSE(st) << url;
    EXPECT_EQ(st.error().what(), "open URL: not a URL");
  }
  EXPECT_FALSE(system_url_opener().open_url(std::string("https://a\0b", 11)));
}

}  // namespace
}  // namespace wendlow::platform
