// The Linux opener with a stand-in `xdg-open` found first on PATH, which records how it was
// started instead of opening anything. (The Windows opener would show a real browser.)

#include "wendlow/platform/opener.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "wendlow/platform/testing/scoped_env.hpp"
#include "wendlow/platform/testing/temp_dir.hpp"

#if defined(__linux__)
#include <sys/stat.h>

namespace wendlow::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

std::string read_when_complete(const std::filesystem::path& path) {
  // The stand-in writes its report under another name and renames it when complete.
  for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SystemUrlOpener, StartsTheHandlerWithTheUrlAsItsOnlyArgument) {
  TempDir bin;
  const auto report = bin.path() / "report";
  const auto script = bin.path() / "xdg-open";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "stdin=$(readlink /proc/$$/fd/0)\n"
        << "stdout=$(readlink /proc/$$/fd/1)\n"
        << "session=$(cut -d' ' -f6 /proc/$$/stat)\n"
        << "printf '%s\\n' \"$#\" \"$1\" \"$stdin\" \"$stdout\" \"$((session == $$))\" > '"
        << report.string() << ".tmp'\n"
        << "mv '" << report.string() << ".tmp' '" << report.string() << "'\n";
  }
  ::chmod(script.c_str(), 0755);
  ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");

  // Shell syntax in the URL stays text: no shell ever sees it.
  const std::string url = "https://b.test/a?x=1&y='$(id)'; echo hi \"q\"";
  ASSERT_TRUE(system_url_opener().open_url(url));
  EXPECT_EQ(read_when_complete(report), "1\n" + url + "\n/dev/null\n/dev/null\n1\n");
}

TEST(SystemOpener, OpensAnAbsolutePathAsOneArgumentAndRefusesARelativeOne) {
  TempDir bin;
  const auto report = bin.path() / "report";
  const auto script = bin.path() / "xdg-open";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "printf '%s\\n' \"$#\" \"$1\" > '" << report.string() << ".tmp'\n"
        << "mv '" << report.string() << ".tmp' '" << report.string() << "'\n";
  }
  ::chmod(script.c_str(), 0755);
  ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");

  const std::filesystem::path folder = bin.path() / "my logs; $(id)";
  ASSERT_TRUE(system_opener().open_path(folder));
  EXPECT_EQ(read_when_complete(report), "1\n" + folder.string() + "\n");
  EXPECT_FALSE(system_opener().open_path("-relative/logs"));
}

TEST(SystemUrlOpener, FailsWhenNoHandlerIsInstalled) {
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  Status st = system_url_opener().open_url("https://b.test/");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().what(), "start xdg-open: No such file or directory");
  EXPECT_FALSE(system_url_opener().open_url(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace wendlow::platform
#endif  // __linux__
