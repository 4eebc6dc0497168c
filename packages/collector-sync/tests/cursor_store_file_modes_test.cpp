// The cursor store's files under the Linux permission bits (Windows files have no mode bits).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "wendlow/platform/testing/temp_dir.hpp"
#include "wendlow/sync/cursor_store.hpp"

namespace wendlow::sync {
namespace {

using platform::testing::TempDir;

TEST(CursorStoreFiles, DatabaseAndJournalFilesAreTheOwnersAloneUnderUmask022) {
  TempDir tmp;
  const mode_t old_umask = ::umask(022);
  const auto db = tmp.path() / "cursors-o.sqlite3";
  auto store = open_cursor_store(db, "o");
  ::umask(old_umask);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->set_meta("k", "v"));  // the WAL and its index exist while the store is open
  namespace fs = std::filesystem;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path file = db.string() + suffix;
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write)
        << file;
  }
}

}  // namespace
}  // namespace wendlow::sync
