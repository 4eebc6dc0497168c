#include "wendlow/platform/files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "wendlow/platform/testing/temp_dir.hpp"

namespace wendlow::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

void write_plain(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ReadFileIfExists, MissingFileIsNone) {
  testing::TempDir tmp;
  auto content = read_file_if_exists(tmp.path() / "absent");
  ASSERT_TRUE(content) << content.error().what();
  EXPECT_EQ(*content, std::nullopt);
}

TEST(ReadFileIfExists, ReadsEveryByte) {
  testing::TempDir tmp;
  const std::string bytes = std::string("a\0b\r\n", 5) + std::string(40000, 'x');
  write_plain(tmp.path() / "f", bytes);
  auto content = read_file_if_exists(tmp.path() / "f");
  ASSERT_TRUE(content) << content.error().what();
  EXPECT_EQ(*content, bytes);
}

TEST(ReadFileIfExists, OtherFailuresAreErrors) {
  testing::TempDir tmp;
  write_plain(tmp.path() / "file", "x");
  fs::create_directory(tmp.path() / "dir");
  EXPECT_EQ(read_file_if_exists(tmp.path() / "dir").error().what(), "Is a directory");
  EXPECT_EQ(read_file_if_exists(tmp.path() / "file" / "below").error().what(), "Not a directory");
}

TEST(ReplaceFileAtomically, CreatesAndReplacesWithoutLeftovers) {
  testing::TempDir tmp;
  const auto path = tmp.path() / "record.json";
  ASSERT_TRUE(replace_file_atomically(path, std::string(5000, 'o')));
  ASSERT_TRUE(replace_file_atomically(path, std::string("new\0", 4)));
  EXPECT_EQ(*read_file_if_exists(path), std::string("new\0", 4));
  EXPECT_THAT(names_in(tmp.path()), ::testing::ElementsAre("record.json"));
}

TEST(ReplaceFileAtomically, FailureLeavesTheOldFile) {
  testing::TempDir tmp;
  // A folder in the way of the rename: the temporary file is written and then cannot replace it.
  const auto blocked = tmp.path() / "blocked";
  fs::create_directory(blocked);
  write_plain(blocked / "inside", "keep");
  EXPECT_FALSE(replace_file_atomically(blocked, "new"));
  EXPECT_EQ(*read_file_if_exists(blocked / "inside"), "keep");
  EXPECT_THAT(names_in(tmp.path()), ::testing::ElementsAre("blocked"));

  const auto status = replace_file_atomically(tmp.path() / "missing" / "f", "x");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().what(), "No such file or directory");
}

TEST(RemoveFileIfExists, TellsRemovedFromMissing) {
  testing::TempDir tmp;
  write_plain(tmp.path() / "f", "x");
  fs::create_directory(tmp.path() / "dir");
  EXPECT_EQ(remove_file_if_exists(tmp.path() / "f").value(), true);
  EXPECT_EQ(remove_file_if_exists(tmp.path() / "f").value(), false);
  EXPECT_FALSE(remove_file_if_exists(tmp.path() / "dir"));  // folders are not removed
  EXPECT_TRUE(fs::is_directory(tmp.path() / "dir"));
}

#if !defined(_WIN32)  // the Windows lock comes with its own sources
TEST(LockFileExclusive, OneHolderAtATimeAndTheWaitIsBounded) {
  testing::TempDir tmp;
  const auto path = tmp.path() / "db.lock";
  auto first = lock_file_exclusive(path, std::chrono::milliseconds(0));
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A second holder, even in the same process, waits its time and gets none.
  const auto start = std::chrono::steady_clock::now();
  auto second = lock_file_exclusive(path, std::chrono::milliseconds(200));
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));

  // Released by the first holder while the second waits: the second gets it.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    first->reset();
  });
  auto third = lock_file_exclusive(path, std::chrono::seconds(5));
  release.join();
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->has_value());

  EXPECT_FALSE(lock_file_exclusive(tmp.path() / "missing" / "x.lock", std::chrono::seconds(0)));
}
#endif

}  // namespace
}  // namespace wendlow::platform
