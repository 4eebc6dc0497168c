#include "wendlow/platform/files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <thread>
#include <vector>

#include "wendlow/platform/testing/temp_dir.hpp"

namespace wendlow::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

void write_plain(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ReadFileIfExists, MissingIsNoneAndEveryByteIsRead) {
  TempDir tmp;
  EXPECT_EQ(read_file_if_exists(tmp.path() / "absent").value(), std::nullopt);
  EXPECT_EQ(read_file_if_exists(tmp.path() / "no folder" / "absent").value(), std::nullopt);
  const std::string bytes = std::string("a\0b\r\n\x1a", 6) + std::string(40000, 'x');
  write_plain(tmp.path() / "f", bytes);
  EXPECT_EQ(read_file_if_exists(tmp.path() / "f").value(), bytes);
  fs::create_directory(tmp.path() / "dir");
  EXPECT_FALSE(read_file_if_exists(tmp.path() / "dir"));
}

TEST(ReplaceFileAtomically, ReplacesAnExistingSettingsFile) {
  TempDir tmp;
  const auto path = tmp.path() / "settings.json";
  write_plain(path, "{\n  \"syncing\": false,\n  \"backfilled\": false\n}");
  const std::string next = "{\n  \"syncing\": true,\n  \"backfilled\": false\n}";
  ASSERT_TRUE(replace_file_atomically(path, next));
  EXPECT_EQ(read_file_if_exists(path).value(), next);
  ASSERT_TRUE(replace_file_atomically(path, std::string("new\0", 4)));
  EXPECT_EQ(read_file_if_exists(path).value(), std::string("new\0", 4));
  EXPECT_THAT(names_in(tmp.path()), ::testing::ElementsAre("settings.json"));
}

TEST(ReplaceFileAtomically, RefusedRenamesLeaveTheOldContent) {
  TempDir tmp;
  write_plain(tmp.path() / "settings.json", "old");

  // (A read-only target, or one held open without sharing, refuses the rename on Windows; Wine
  // renames over both, so those cases cannot be shown here.)

  // A folder in the way, and a missing folder.
  fs::create_directory(tmp.path() / "blocked");
  EXPECT_FALSE(replace_file_atomically(tmp.path() / "blocked", "new"));
  EXPECT_FALSE(replace_file_atomically(tmp.path() / "missing" / "f", "x"));
  EXPECT_EQ(read_file_if_exists(tmp.path() / "settings.json").value(), "old");
  EXPECT_THAT(names_in(tmp.path()), ::testing::UnorderedElementsAre("settings.json", "blocked"));
}

TEST(RemoveFileIfExists, TellsRemovedFromMissing) {
  TempDir tmp;
  write_plain(tmp.path() / "f", "x");
  fs::create_directory(tmp.path() / "dir");
  EXPECT_EQ(remove_file_if_exists(tmp.path() / "f").value(), true);
  EXPECT_EQ(remove_file_if_exists(tmp.path() / "f").value(), false);
  EXPECT_FALSE(remove_file_if_exists(tmp.path() / "dir"));
  EXPECT_TRUE(fs::is_directory(tmp.path() / "dir"));
}

TEST(LockFileExclusive, OneHolderAtATime) {
  TempDir tmp;
  const auto path = tmp.path() / "cursors.lock";
  auto first = lock_file_exclusive(path, 0ms);
  ASSERT_TRUE(first) << first.error().what();
  ASSERT_TRUE(first->has_value());
  EXPECT_TRUE(fs::exists(path));

  auto second = lock_file_exclusive(path, 100ms);
  ASSERT_TRUE(second) << second.error().what();
  EXPECT_FALSE(second->has_value());

  // A waiter gets the lock once the holder lets go within its wait.
  std::thread release([&] {
    std::this_thread::sleep_for(200ms);
    first->reset();
  });
  auto waited = lock_file_exclusive(path, 5000ms);
  release.join();
  ASSERT_TRUE(waited) << waited.error().what();
  EXPECT_TRUE(waited->has_value());
  waited->reset();
  EXPECT_TRUE(fs::exists(path));  // the lock file stays

  EXPECT_FALSE(lock_file_exclusive(tmp.path() / "missing" / "x.lock", 0ms));
}

}  // namespace
}  // namespace wendlow::platform
