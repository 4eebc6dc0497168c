#include "wendlow/platform/files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

// What the program writes can hold secrets and personal paths: only the user may read it, even
// under a permissive umask.
TEST(FileModes, CreatedFilesArePrivateWhateverTheUmask) {
  testing::TempDir tmp;
  const mode_t old = ::umask(0);
  ASSERT_TRUE(replace_file_atomically(tmp.path() / "replaced", "a"));
  ASSERT_FALSE(replace_file_through(tmp.path() / "named.tmp", tmp.path() / "named", "b"));
  ASSERT_TRUE(write_new_file(tmp.path() / "new", "c"));
  ASSERT_TRUE(write_new_file(tmp.path() / "program", "d", /*executable=*/true));
  ASSERT_TRUE(open_append_file(tmp.path() / "appended"));
  ::umask(old);
  const struct {
    const char* name;
    fs::perms perms;
  } cases[] = {
      {"replaced", fs::perms::owner_read | fs::perms::owner_write},
      {"named", fs::perms::owner_read | fs::perms::owner_write},
      {"new", fs::perms::owner_read | fs::perms::owner_write},
      {"program", fs::perms::owner_all},
      {"appended", fs::perms::owner_read | fs::perms::owner_write},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fs::status(tmp.path() / c.name).permissions(), c.perms) << c.name;
  }
}

TEST(CreateFolders, NewFoldersArePrivateAndExistingOnesStayAsTheyAre) {
  testing::TempDir tmp;
  fs::create_directory(tmp.path() / "shared");
  fs::permissions(tmp.path() / "shared",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const mode_t old = ::umask(0);
  const std::error_code made = create_folders(tmp.path() / "shared" / "a" / "b");
  ::umask(old);
  ASSERT_FALSE(made) << made.message();
  EXPECT_EQ(fs::status(tmp.path() / "shared").permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(fs::status(tmp.path() / "shared" / "a").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(tmp.path() / "shared" / "a" / "b").permissions(), fs::perms::owner_all);
  EXPECT_FALSE(create_folders(tmp.path() / "shared" / "a"));
  write_plain(tmp.path() / "file", "x");
  EXPECT_TRUE(create_folders(tmp.path() / "file" / "below"));
}

TEST(WriteNewFile, RefusesAnExistingNameAndLeavesItAlone) {
  testing::TempDir tmp;
  write_plain(tmp.path() / "taken", "theirs");
  EXPECT_FALSE(write_new_file(tmp.path() / "taken", "ours"));
  EXPECT_EQ(*read_file_if_exists(tmp.path() / "taken"), "theirs");
  fs::create_symlink(tmp.path() / "target", tmp.path() / "link");
  EXPECT_FALSE(write_new_file(tmp.path() / "link", "ours"));
  EXPECT_FALSE(fs::exists(tmp.path() / "target"));
}

TEST(ReplaceFileThrough, OverwritesALeftoverTemporaryAndKeepsTheOldFileOnFailure) {
  testing::TempDir tmp;
  const auto target = tmp.path() / "f";
  write_plain(tmp.path() / "f.tmp", "left over from a crash, longer than the record");
  EXPECT_FALSE(replace_file_through(tmp.path() / "f.tmp", target, "one"));
  EXPECT_EQ(*read_file_if_exists(target), "one");
  EXPECT_THAT(names_in(tmp.path()), ::testing::ElementsAre("f"));
  fs::create_directory(tmp.path() / "f.tmp");
  const std::error_code refused = replace_file_through(tmp.path() / "f.tmp", target, "two");
  EXPECT_TRUE(refused);
  EXPECT_EQ(*read_file_if_exists(target), "one");
}

TEST(AppendFile, EachWriteLandsAtTheEnd) {
  testing::TempDir tmp;
  const auto path = tmp.path() / "log";
  write_plain(path, "first\n");
  {
    auto file = open_append_file(path);
    ASSERT_TRUE(file) << file.error().what();
    (*file)->write("second\n");
    (*file)->write("third\n");
  }
  EXPECT_EQ(*read_file_if_exists(path), "first\nsecond\nthird\n");
  EXPECT_FALSE(open_append_file(tmp.path() / "no" / "log"));
}

}  // namespace
}  // namespace wendlow::platform
