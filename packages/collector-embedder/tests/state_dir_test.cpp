#include "wendlow/embedder/state_dir.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <fstream>

#include "support/os_error_text.hpp"
#include "wendlow/embedder/connection.hpp"
#include "wendlow/platform/folders.hpp"
#include "wendlow/platform/testing/scoped_env.hpp"
#include "wendlow/platform/testing/temp_dir.hpp"
#include "wendlow/platform/utf8.hpp"

namespace wendlow::embedder {
namespace {

namespace fs = std::filesystem;
using platform::testing::ScopedEnv;
using platform::testing::TempDir;

// Runs the test body with `dir` as the current folder and restores the old one.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(StateDir, VariableIsTakenUnchanged) {
  struct Case {
    std::string_view value;
    fs::path::string_type native;  // the path's own text
  };
#ifdef _WIN32
  // A Windows variable holds UTF-16, where only an unpaired surrogate is no text; set_env_var
  // takes it in its generalised three-byte form.
  const Case no_text{"bytes \xED\xA0\x80", L"bytes \xD800"};
#else
  const Case no_text{"bytes \xFF\xFE", "bytes \xFF\xFE"};
#endif
  const Case cases[] = {{"/var/state/", fs::path("/var/state/").native()},
                        {" relative dir ", fs::path(" relative dir ").native()},
                        no_text,
                        {"", {}}};
  for (const auto& c : cases) {
    ScopedEnv env(std::string(kStateDirEnv), c.value);
    auto dir = state_dir();
    ASSERT_TRUE(dir) << dir.error().what();
    EXPECT_EQ(dir->native(), c.native);
  }
}

TEST(StateDir, DefaultsToTheAppDataFolderAndCreatesNothing) {
  TempDir tmp;
  ScopedEnv env(std::string(kStateDirEnv), std::nullopt);
#ifdef _WIN32
  // The known folder, which no variable moves: it may hold a state folder from an earlier run.
  const auto base = platform::roaming_app_data_dir();
  ASSERT_TRUE(base);
  const bool existed = fs::exists(*base / "wendlow");
#else
  ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path().native());
  const auto base = std::optional(tmp.path());
  const bool existed = false;
#endif
  auto dir = state_dir();
  ASSERT_TRUE(dir) << dir.error().what();
  EXPECT_EQ(*dir, *base / "wendlow");
  EXPECT_EQ(fs::exists(*dir), existed);
}

TEST(EnsureStateDirs, CreatesParentsAndScratchAndAcceptsExisting) {
  TempDir tmp;
  const auto dir = tmp.path() / "a" / "b";
  ASSERT_TRUE(ensure_state_dirs(dir));
  ASSERT_TRUE(ensure_state_dirs(dir));
  EXPECT_TRUE(fs::is_directory(dir / "scratch"));
}

TEST(EnsureStateDirs, NamesTheFolderThatCouldNotBeCreated) {
  TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  fs::create_directory(tmp.path() / "dir");
  std::ofstream(tmp.path() / "dir" / "scratch") << "x";

  const auto blocked_state = ensure_state_dirs(tmp.path() / "file");
  ASSERT_FALSE(blocked_state);
  EXPECT_EQ(blocked_state.error().outermost(),
            "create state dir " + (tmp.path() / "file").string());
  const auto blocked_scratch = ensure_state_dirs(tmp.path() / "dir");
  ASSERT_FALSE(blocked_scratch);
  EXPECT_EQ(blocked_scratch.error().outermost(),
            "create scratch dir " + (tmp.path() / "dir" / "scratch").string());
  EXPECT_EQ(blocked_scratch.error().chain().size(), 2u);  // over the OS error
}

TEST(StateDir, EmptyVariableMeansTheCurrentFolder) {
  TempDir tmp;
  ScopedCwd cwd(tmp.path());
  ScopedEnv env(std::string(kStateDirEnv), "");

  auto db = cursor_db_path("org-1");
  ASSERT_TRUE(db) << db.error().what();
  EXPECT_EQ(*db, fs::path("cursors-org-1.sqlite3"));
  EXPECT_TRUE(fs::is_directory(tmp.path() / "scratch"));

  ASSERT_TRUE(save_connection("", Connection{"org-1", "c", "https://x", "", 1}));
  EXPECT_TRUE(fs::exists(tmp.path() / "connection.json"));
  auto loaded = load_connection("");
  ASSERT_TRUE(loaded) << loaded.error().what();
  EXPECT_EQ(loaded->value().org_id, "org-1");
}

TEST(CursorDbPathIn, OneUnderscorePerReplacedCharacter) {
  struct Case {
    std::string_view org_id;
    std::string_view file_name;
  };
  const Case cases[] = {
      {"Acme/Team-1.x", "cursors-Acme_Team-1_x.sqlite3"},
      {"a.b", "cursors-a_b.sqlite3"},
      {"a_b", "cursors-a_b.sqlite3"},
      {"", "cursors-.sqlite3"},
      {"AZaz09-", "cursors-AZaz09-.sqlite3"},
      {" \t", "cursors-__.sqlite3"},
      {"caf\xC3\xA9", "cursors-caf_.sqlite3"},  // two-byte character
      {"\xE2\x82\xAC"
       "1",
       "cursors-_1.sqlite3"},                         // three-byte character
      {"x\xF0\x9F\x98\x80y", "cursors-x_y.sqlite3"},  // four-byte character
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "cursors-___.sqlite3"},
      {"../..", "cursors-_____.sqlite3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.org_id);
    EXPECT_EQ(cursor_db_path_in("/state", c.org_id), fs::path("/state") / c.file_name);
  }
}

TEST(CursorDbPath, ResolvesAndCreatesTheStateDir) {
  TempDir tmp;
  ScopedEnv env(std::string(kStateDirEnv), platform::path_to_utf8(tmp.path() / "state"));
  auto db = cursor_db_path("o/1");
  ASSERT_TRUE(db) << db.error().what();
  EXPECT_EQ(*db, tmp.path() / "state" / "cursors-o_1.sqlite3");
  EXPECT_TRUE(fs::is_directory(tmp.path() / "state" / "scratch"));
  EXPECT_FALSE(fs::exists(*db));

  std::ofstream(tmp.path() / "file") << "x";
  ScopedEnv blocked(std::string(kStateDirEnv), platform::path_to_utf8(tmp.path() / "file"));
  EXPECT_EQ(cursor_db_path("o").error().outermost(),
            "create state dir " + (tmp.path() / "file").string());
}

TEST(StateDirModes, FoldersAndRecordAreTheUsersAloneUnderUmask022) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file modes or umask; the state folder takes the access of the "
                  "user's profile folder it lives in";
#else
  TempDir tmp;
  const mode_t old_umask = ::umask(022);
  const auto state = tmp.path() / "deep" / "state";
  ASSERT_TRUE(ensure_state_dirs(state));
  ASSERT_TRUE(save_connection(state, Connection{"o", "c", "https://x", "", 1}));
  ::umask(old_umask);
  EXPECT_EQ(fs::status(state).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(state / "scratch").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(state / "connection.json").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  // A folder that exists already keeps its mode.
  fs::permissions(state, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_TRUE(ensure_state_dirs(state));
  EXPECT_EQ(fs::status(state).permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
#endif
}

TEST(RemoveIfExists, MissingCountsAsRemoved) {
  TempDir tmp;
  const auto file = tmp.path() / "f";
  std::ofstream(file) << "x";
  EXPECT_TRUE(remove_if_exists(file));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(remove_if_exists(file));
  fs::create_directory(tmp.path() / "d");
  EXPECT_EQ(remove_if_exists(tmp.path() / "d").error().what(),
            "remove " + (tmp.path() / "d").string() + ": " +
                testing::os_error_text(testing::FileFailure::kIsAFolder));
}

}  // namespace
}  // namespace wendlow::embedder
