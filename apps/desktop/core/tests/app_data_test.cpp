#include "wendlow/desktop/app_data.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>

#include "wendlow/desktop/log_pipeline.hpp"
#include "wendlow/desktop/settings.hpp"
#include "wendlow/platform/testing/temp_dir.hpp"

namespace wendlow::desktop {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempDir;

// The logs hold the organisation id, error texts and paths: under the usual umask 022 the
// application-data folder, its logs folder, the log file and settings.json are the user's alone.
TEST(AppDataTest, TheFolderAndEverythingInItArePrivateUnderAPermissiveUmask) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file modes or umask; the application-data folder takes the "
                  "access of the user's profile folder it lives in";
#else
  platform::testing::TempDir dir;
  const fs::path roaming = dir.path() / "roaming";
  const mode_t old = ::umask(022);

  auto ring = std::make_shared<ErrorRing>();
  LogSink sink;
  LoggingOptions options;
  options.resolve_logs_dir = [&] { return logs_dir_in(roaming); };
  options.read_filter = [] { return std::optional<std::string>(); };
  options.install = [&](LogSink s) {
    sink = std::move(s);
    return true;
  };
  ASSERT_TRUE(setup_logging(ring, options));
  sink(LogEvent{LogLevel::kError, "wendlow::desktop", "sync failed", {}});
  auto app_dir = app_data_dir_in(roaming);
  ASSERT_TRUE(app_dir.ok());
  ASSERT_TRUE(write_settings_file(*app_dir / std::string(kSettingsFileName), Settings{}).ok());
  ::umask(old);

  std::size_t files = 0;
  EXPECT_EQ(fs::status(*app_dir).permissions(), fs::perms::owner_all);
  for (const auto& entry : fs::recursive_directory_iterator(*app_dir)) {
    const auto perms = entry.status().permissions();
    if (entry.is_directory()) {
      EXPECT_EQ(perms, fs::perms::owner_all) << entry.path();
    } else {
      ++files;
      EXPECT_EQ(perms, fs::perms::owner_read | fs::perms::owner_write) << entry.path();
    }
  }
  EXPECT_EQ(files, 2u) << "settings.json and one log file";
#endif
}

TEST(AppDataTest, FoldersAreCreatedAndErrorsHaveTheirTexts) {
  TempDir dir;
  auto logs = logs_dir_in(dir.path() / "a" / "b");
  ASSERT_TRUE(logs);
  EXPECT_EQ(*logs, dir.path() / "a" / "b" / "dev.wendlow.desktop" / "logs");
  EXPECT_TRUE(std::filesystem::is_directory(*logs));
  auto none = app_data_dir_in(std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), AppDataError::Kind::kMessage);
  EXPECT_EQ(AppDataError::io("Permission denied", 13).text(), "Permission denied (os error 13)");
  EXPECT_EQ(AppDataError::io("no code", std::nullopt).text(), "no code");
  EXPECT_EQ(AppDataError::json("expected value", 1, 1).text(), "expected value at line 1 column 1");
  EXPECT_EQ(AppDataError::json("bad").text(), "bad");
}

}  // namespace
}  // namespace wendlow::desktop
