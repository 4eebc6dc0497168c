#include "wendlow/sync/cursor_store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "cursor_sql.hpp"
#include "support/file_tree.hpp"
#include "support/sqlite_shell.hpp"
#include "wendlow/parser/sha256.hpp"
#include "wendlow/platform/testing/temp_dir.hpp"
#include "wendlow/platform/utf8.hpp"

namespace wendlow::sync {
namespace {

using parser::ComposerCursor;
using parser::FileCursor;
using parser::SourceKind;
using platform::testing::TempDir;
using test_support::sqlite3_shell;

// Windows names cannot hold ':' or '?'.
#ifdef _WIN32
constexpr bool kNamesHoldColonAndQuestionMark = false;
#else
constexpr bool kNamesHoldColonAndQuestionMark = true;
#endif

constexpr char kHeadA[] = "sha256:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr char kHeadB[] = "sha256:bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// Runs fixed test SQL on a second connection of its own, as another process would.
void exec_raw(const std::filesystem::path& db, const char* sql) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(platform::path_to_utf8(db).c_str(), &raw), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(raw, sql, nullptr, nullptr, &message);
  const std::string text = message != nullptr ? message : "";
  sqlite3_free(message);
  sqlite3_close(raw);
  ASSERT_EQ(rc, SQLITE_OK) << text << " in " << sql;
}

class CursorStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path db_path() const { return dir_.path() / "cursors-org-a.sqlite3"; }

  CursorStore open(const std::string& org = "org-a") {
    auto store = open_cursor_store(db_path(), org);
    if (!store) ADD_FAILURE() << store.error().to_error().what();
    return std::move(store).value();
  }

  TempDir dir_;
};

TEST_F(CursorStoreTest, SchemaIsCreatedAsWrittenInWalMode) {
  { CursorStore store = open(); }
  EXPECT_EQ(sqlite3_shell(db_path(), ".schema"),
            "CREATE TABLE file_cursors (\n"
            "    org_id            TEXT    NOT NULL,\n"
            "    source            TEXT    NOT NULL,\n"
            "    file_path         TEXT    NOT NULL,\n"
            "    mtime_ms          REAL    NOT NULL,\n"
            "    byte_offset       INTEGER NOT NULL,\n"
            "    content_hash_head TEXT    NOT NULL,\n"
            "    PRIMARY KEY (org_id, source, file_path)\n"
            ") WITHOUT ROWID;\n"
            "CREATE TABLE composer_cursors (\n"
            "    org_id         TEXT    NOT NULL,\n"
            "    source         TEXT    NOT NULL,\n"
            "    composer_id    TEXT    NOT NULL,\n"
            "    bubble_count   INTEGER NOT NULL,\n"
            "    max_created_at INTEGER NOT NULL,\n"
            "    PRIMARY KEY (org_id, source, composer_id)\n"
            ") WITHOUT ROWID;\n"
            "CREATE TABLE fact_cursors (\n"
            "    org_id       TEXT NOT NULL,\n"
            "    source       TEXT NOT NULL,\n"
            "    category     TEXT NOT NULL,\n"
            "    fact_identity TEXT NOT NULL,\n"
            "    content_hash TEXT NOT NULL,\n"
            "    PRIMARY KEY (org_id, source, category, fact_identity)\n"
            ") WITHOUT ROWID;\n"
            "CREATE TABLE cursor_meta (\n"
            "    org_id TEXT NOT NULL,\n"
            "    key    TEXT NOT NULL,\n"
            "    value  TEXT NOT NULL,\n"
            "    PRIMARY KEY (org_id, key)\n"
            ") WITHOUT ROWID;\n");
  EXPECT_EQ(sqlite3_shell(db_path(), "PRAGMA journal_mode;"), "wal\n");

  // The batch is 43 lines with no line feed after the last, pragmas first, comments included.
  const std::string_view schema = sql::kSchema;
  EXPECT_EQ(std::count(schema.begin(), schema.end(), '\n'), 42);
  EXPECT_TRUE(schema.starts_with("PRAGMA journal_mode = WAL;\nPRAGMA synchronous = NORMAL;\n"));
  EXPECT_TRUE(schema.ends_with("    PRIMARY KEY (org_id, key)\n) WITHOUT ROWID;"));
  EXPECT_NE(schema.find("\n-- discipline as `file_cursors`.\n"), std::string_view::npos);
  // Pinned byte for byte, comment lines included (`.schema` above shows only the CREATE texts).
  EXPECT_EQ(schema.size(), 2025u);
  EXPECT_EQ(parser::sha256_hex(schema),
            "0f659ec7c7e3641d29cf5c8ec42199e85afeb855600a6dff8b214c28b18f998a");
}

TEST_F(CursorStoreTest, ANewDatabaseHasLargerPagesAndAnOlderOneKeepsItsOwn) {
  {
    CursorStore store = open();
    api::FactCursorUpdate update{"id-1", kHeadA, "messages"};
    ASSERT_TRUE(store.upsert_fact_cursors(SourceKind::Claude, {update}));
  }
  EXPECT_EQ(sqlite3_shell(db_path(), "PRAGMA page_size;"), "8192\n");

  // As earlier versions made it: the schema on SQLite's default pages, with a row in it.
  const auto older = dir_.path() / "cursors-org-b.sqlite3";
  exec_raw(older, std::string(sql::kSchema).c_str());
  exec_raw(older,
           "INSERT INTO fact_cursors VALUES ('org-b', 'claude', 'messages', 'id-1', "
           "'sha256:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa')");
  const std::string pages = sqlite3_shell(older, "PRAGMA page_size;");
  ASSERT_NE(pages, "8192\n");
  auto store = open_cursor_store(older, "org-b");
  ASSERT_TRUE(store) << store.error().to_error().what();
  auto sent = store->sent_fact_hash(SourceKind::Claude, {"id-1", kHeadA, "messages"});
  ASSERT_TRUE(sent);
  EXPECT_TRUE(*sent);
  ASSERT_TRUE(store->upsert_fact_cursors(SourceKind::Claude, {{"id-2", kHeadB, "messages"}}));
  EXPECT_EQ(sqlite3_shell(older, "PRAGMA page_size;"), pages);
  EXPECT_EQ(sqlite3_shell(older, "SELECT COUNT(*) FROM fact_cursors;"), "2\n");
}

TEST_F(CursorStoreTest, ReopeningKeepsRows) {
  {
    CursorStore store = open();
    ASSERT_TRUE(store.set_meta("k", "v"));
  }
  CursorStore store = open();
  auto value = store.get_meta("k");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, std::optional<std::string>("v"));
}

TEST_F(CursorStoreTest, NewDatabaseHasNoStateAndNeedsNoRepair) {
  CursorStore store = open();
  auto meta = store.get_meta(kMetaLastCompleteSync);
  ASSERT_TRUE(meta);
  EXPECT_FALSE(meta->has_value());
  auto last = store.last_complete_sync();
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->has_value());
  auto pending = store.replay_backfill_pending();
  ASSERT_TRUE(pending);
  EXPECT_FALSE(*pending);
  auto repaired = store.repair_legacy_cursors();
  ASSERT_TRUE(repaired);
  EXPECT_FALSE(*repaired);
  auto pending_after = store.replay_backfill_pending();
  ASSERT_TRUE(pending_after);
  EXPECT_FALSE(*pending_after);
}

TEST_F(CursorStoreTest, OpenFailuresAreSqliteErrors) {
  struct Case {
    const char* name;
    std::filesystem::path path;
  };
  const Case cases[] = {
      {"missing folder", dir_.path() / "no-such-folder" / "cursors.sqlite3"},
      {"not UTF-8", dir_.path() / test_support::not_unicode_name("cursors-", ".sqlite3")},
      {"NUL character", dir_.path() / std::string("cursors-\0.sqlite3", 17)},
      {"a folder", dir_.path()},
  };
  for (const auto& c : cases) {
    auto store = open_cursor_store(c.path, "org-a");
    ASSERT_FALSE(store) << c.name;
    EXPECT_EQ(store.error().kind(), CursorStoreError::Kind::Sqlite) << c.name;
    EXPECT_EQ(store.error().display(), "cursor store sqlite error") << c.name;
    EXPECT_TRUE(store.error().cause().has_value()) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() /
                                       test_support::not_unicode_name("cursors-", ".sqlite3")));
}

// Rows that count as legacy state, written straight into the file.
constexpr char kOwnFileCursor[] =
    "INSERT INTO file_cursors VALUES ('org-a', 'claude', '/p/a.jsonl', 1.0, 10, 'h');";
constexpr char kOwnComposerCursor[] =
    "INSERT INTO composer_cursors VALUES ('org-a', 'cursor', 'c1', 3, 99);";
constexpr char kOwnFactCursor[] =
    "INSERT INTO fact_cursors VALUES ('org-a', 'claude', 'messages', 'id', 'h');";
constexpr char kOtherOrgRows[] =
    "INSERT INTO file_cursors VALUES ('org-b', 'claude', '/p/a.jsonl', 1.0, 10, 'h');"
    "INSERT INTO composer_cursors VALUES ('org-b', 'cursor', 'c1', 3, 99);";
constexpr char kOtherOrgFactCursor[] =
    "INSERT INTO fact_cursors VALUES ('org-b', 'claude', 'messages', 'id', 'h');";

TEST_F(CursorStoreTest, LegacyRepair) {
  struct Case {
    const char* name;
    std::vector<const char*> rows;
    std::vector<std::pair<const char*, const char*>> meta;  // of org-a
    bool repaired;
  };
  const Case cases[] = {
      {"file cursors only", {kOwnFileCursor}, {}, true},
      {"composer cursors only", {kOwnComposerCursor}, {}, true},
      {"both kinds", {kOwnFileCursor, kOwnComposerCursor}, {}, true},
      {"own fact cursors exist", {kOwnFileCursor, kOwnFactCursor}, {}, false},
      {"only another org has fact cursors", {kOwnFileCursor, kOtherOrgFactCursor}, {}, true},
      {"only another org has unit cursors", {kOtherOrgRows}, {}, false},
      {"repair already done", {kOwnFileCursor}, {{"legacy_cursor_repair_done", "1"}}, false},
      {"replay already pending", {kOwnFileCursor}, {{"replay_backfill_needed", "1"}}, false},
      {"done flag not exactly 1", {kOwnFileCursor}, {{"legacy_cursor_repair_done", "true"}}, true},
      {"pending flag not exactly 1", {kOwnFileCursor}, {{"replay_backfill_needed", "1 "}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(db_path());
    std::filesystem::remove(db_path().string() + "-wal");
    std::filesystem::remove(db_path().string() + "-shm");
    CursorStore store = open();
    CursorStore other = open("org-b");
    exec_raw(db_path(), kOtherOrgRows);
    for (const char* row : c.rows) {
      if (row != kOtherOrgRows) exec_raw(db_path(), row);
    }
    for (const auto& [key, value] : c.meta) ASSERT_TRUE(store.set_meta(key, value));
    auto own_before = [&](CursorTable t) { return *store.count_org_rows(t); };
    const auto files_before = own_before(CursorTable::FileCursors);
    const auto composers_before = own_before(CursorTable::ComposerCursors);
    const auto facts_before = own_before(CursorTable::FactCursors);

    auto repaired = store.repair_legacy_cursors();
    ASSERT_TRUE(repaired);
    EXPECT_EQ(*repaired, c.repaired);
    EXPECT_EQ(*store.count_org_rows(CursorTable::FileCursors), c.repaired ? 0 : files_before);
    EXPECT_EQ(*store.count_org_rows(CursorTable::ComposerCursors),
              c.repaired ? 0 : composers_before);
    EXPECT_EQ(*store.count_org_rows(CursorTable::FactCursors), facts_before);
    // Another organisation's rows are never touched.
    EXPECT_EQ(*other.count_org_rows(CursorTable::FileCursors), 1);
    EXPECT_EQ(*other.count_org_rows(CursorTable::ComposerCursors), 1);
    if (c.repaired) {
      EXPECT_EQ(*store.get_meta(kMetaReplayBackfillNeeded), std::optional<std::string>("1"));
      EXPECT_TRUE(*store.replay_backfill_pending());
      EXPECT_FALSE(*other.replay_backfill_pending());
      // Unit cursors written again while the replay runs do not trigger a second repair.
      exec_raw(db_path(), kOwnFileCursor);
      auto again = store.repair_legacy_cursors();
      ASSERT_TRUE(again);
      EXPECT_FALSE(*again);
      EXPECT_EQ(*store.count_org_rows(CursorTable::FileCursors), 1);
    }
  }
}

TEST_F(CursorStoreTest, FinishReplayBackfillEndsTheRepairForGood) {
  for (const bool marker_set : {true, false}) {
    SCOPED_TRACE(marker_set ? "marker set" : "marker absent");
    std::filesystem::remove(db_path());
    std::filesystem::remove(db_path().string() + "-wal");
    std::filesystem::remove(db_path().string() + "-shm");
    CursorStore store = open();
    if (marker_set) {
      ASSERT_TRUE(store.set_meta(kMetaReplayBackfillNeeded, "1"));
    }
    ASSERT_TRUE(store.finish_replay_backfill());
    EXPECT_EQ(*store.get_meta(kMetaLegacyRepairDone), std::optional<std::string>("1"));
    EXPECT_FALSE(store.get_meta(kMetaReplayBackfillNeeded)->has_value());
    EXPECT_FALSE(*store.replay_backfill_pending());
    // Legacy-looking state no longer triggers the repair.
    exec_raw(db_path(), kOwnFileCursor);
    EXPECT_FALSE(*store.repair_legacy_cursors());
    EXPECT_EQ(*store.count_org_rows(CursorTable::FileCursors), 1);
  }
}

TEST_F(CursorStoreTest, ReplayMarkerMustBeExactlyOne) {
  struct Case {
    std::optional<std::string> stored;
    bool pending;
  };
  const Case cases[] = {
      {std::nullopt, false}, {"1", true}, {"true", false},
      {"1 ", false},         {"", false}, {"01", false},
  };
  CursorStore store = open();
  for (const auto& c : cases) {
    exec_raw(db_path(), "DELETE FROM cursor_meta;");
    if (c.stored) {
      ASSERT_TRUE(store.set_meta(kMetaReplayBackfillNeeded, *c.stored));
    }
    auto pending = store.replay_backfill_pending();
    ASSERT_TRUE(pending);
    EXPECT_EQ(*pending, c.pending) << c.stored.value_or("<absent>");
  }
}

TEST_F(CursorStoreTest, LastCompleteSyncParsesStrictly) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string stored;
    std::optional<std::int64_t> value;  // none: CorruptMeta
  };
  const Case cases[] = {
      {"42", 42},
      {"+42", 42},
      {"-7", -7},
      {"0042", 42},
      {"-0", 0},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {" 42", std::nullopt},
      {"42 ", std::nullopt},
      {"42abc", std::nullopt},
      {"4 2", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {"1.5", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"\xd9\xa4\xd9\xa2", std::nullopt},  // Arabic-Indic digits are not ASCII digits
  };
  CursorStore store = open();
  for (const auto& c : cases) {
    SCOPED_TRACE("stored `" + c.stored + "`");
    ASSERT_TRUE(store.set_meta(kMetaLastCompleteSync, c.stored));
    auto last = store.last_complete_sync();
    if (c.value) {
      ASSERT_TRUE(last) << last.error().display();
      EXPECT_EQ(*last, c.value);
    } else {
      ASSERT_FALSE(last);
      const auto& e = last.error();
      EXPECT_EQ(e.kind(), CursorStoreError::Kind::CorruptMeta);
      EXPECT_EQ(e.key(), "last_complete_sync_at_ms");
      EXPECT_EQ(e.value(), c.stored);
      EXPECT_EQ(e.display(),
                "cursor store meta `last_complete_sync_at_ms` holds unparseable value `" +
                    c.stored + "`");
      EXPECT_FALSE(e.cause().has_value());
      // The stored text is left as it was.
      EXPECT_EQ(*store.get_meta(kMetaLastCompleteSync), std::optional<std::string>(c.stored));
    }
  }
}

TEST_F(CursorStoreTest, RecordCompleteSyncWritesPlainDecimal) {
  struct Case {
    std::int64_t now_ms;
    const char* text;
  };
  const Case cases[] = {
      {1700000000123, "1700000000123"},
      {0, "0"},
      {-5, "-5"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  CursorStore store = open();
  for (const auto& c : cases) {
    ASSERT_TRUE(store.record_complete_sync(c.now_ms));
    EXPECT_EQ(*store.get_meta(kMetaLastCompleteSync), std::optional<std::string>(c.text));
    EXPECT_EQ(*store.last_complete_sync(), std::optional<std::int64_t>(c.now_ms));
  }
}

TEST_F(CursorStoreTest, FileCursorUpsertReplacesAndLoadsBack) {
  CursorStore store = open();
  ASSERT_TRUE(
      store.upsert_unit_cursor(FileCursor{"/p/a.jsonl", kHeadA, 1000.5, 10}, SourceKind::Claude));
  ASSERT_TRUE(
      store.upsert_unit_cursor(FileCursor{"/p/a.jsonl", kHeadB, 2000.25, 20}, SourceKind::Claude));
  EXPECT_EQ(*store.count_org_rows(CursorTable::FileCursors), 1);

  auto row = store.load_file_cursor(SourceKind::Claude, "/p/a.jsonl");
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, std::optional<FileCursorRow>(FileCursorRow{"/p/a.jsonl", kHeadB, 2000.25, 20}));

  // Another source, another path or another organisation sees nothing.
  EXPECT_FALSE(store.load_file_cursor(SourceKind::Codex, "/p/a.jsonl")->has_value());
  EXPECT_FALSE(store.load_file_cursor(SourceKind::Claude, "/p/b.jsonl")->has_value());
  CursorStore other = open("org-b");
  EXPECT_FALSE(other.load_file_cursor(SourceKind::Claude, "/p/a.jsonl")->has_value());
}

TEST_F(CursorStoreTest, ByteOffsetMustFitSignedInteger) {
  CursorStore store = open();
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  auto too_big =
      store.upsert_unit_cursor(FileCursor{"/p/big", kHeadA, 1.0, kMax + 1}, SourceKind::Claude);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().kind(), CursorStoreError::Kind::Sqlite);
  EXPECT_EQ(*store.count_org_rows(CursorTable::FileCursors), 0);

  ASSERT_TRUE(
      store.upsert_unit_cursor(FileCursor{"/p/max", kHeadA, 1.0, kMax}, SourceKind::Claude));
  EXPECT_EQ((*store.load_file_cursor(SourceKind::Claude, "/p/max"))->byte_offset, kMax);
}

TEST_F(CursorStoreTest, StoredColumnTypesAreCheckedStrictly) {
  struct Case {
    const char* name;
    const char* row;                      // mtime_ms, byte_offset, content_hash_head
    std::optional<FileCursorRow> loaded;  // none: Sqlite error
  };
  const Case cases[] = {
      {"well-formed", "1.5, 7, 'h'", FileCursorRow{"/p/x", "h", 1.5, 7}},
      {"integer time reads as float", "5, 7, 'h'", FileCursorRow{"/p/x", "h", 5.0, 7}},
      {"empty head", "1.5, 7, ''", FileCursorRow{"/p/x", "", 1.5, 7}},
      {"time as text", "'soon', 7, 'h'", std::nullopt},
      {"time as blob", "x'01', 7, 'h'", std::nullopt},
      {"negative offset", "1.5, -1, 'h'", std::nullopt},
      {"fractional offset", "1.5, 7.5, 'h'", std::nullopt},
      {"offset as text", "1.5, 'seven', 'h'", std::nullopt},
      {"head as blob", "1.5, 7, x'6869'", std::nullopt},
  };
  CursorStore store = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec_raw(db_path(), "DELETE FROM file_cursors;");
    const std::string insert = std::string(
                                   "INSERT INTO file_cursors VALUES ('org-a', 'codex', "
                                   "'/p/x', ") +
                               c.row + ");";
    exec_raw(db_path(), insert.c_str());
    auto row = store.load_file_cursor(SourceKind::Codex, "/p/x");
    if (c.loaded) {
      ASSERT_TRUE(row) << row.error().to_error().what();
      EXPECT_EQ(*row, c.loaded);
    } else {
      ASSERT_FALSE(row);
      EXPECT_EQ(row.error().kind(), CursorStoreError::Kind::Sqlite);
      EXPECT_TRUE(row.error().to_error().what().starts_with("cursor store sqlite error: "));
    }
  }
  // A failed read leaves the cached statement usable for the next call.
  exec_raw(db_path(), "DELETE FROM file_cursors;");
  EXPECT_FALSE(store.load_file_cursor(SourceKind::Codex, "/p/x")->has_value());
}

TEST_F(CursorStoreTest, ComposerCursorUpsertReplaces) {
  CursorStore store = open();
  ASSERT_TRUE(store.upsert_unit_cursor(ComposerCursor{"c1", 3, 100}, SourceKind::Cursor));
  ASSERT_TRUE(store.upsert_unit_cursor(ComposerCursor{"c1", 5, -200}, SourceKind::Cursor));
  ASSERT_TRUE(store.upsert_unit_cursor(ComposerCursor{"c1", 1, 1}, SourceKind::Claude));
  EXPECT_EQ(*store.count_org_rows(CursorTable::ComposerCursors), 2);
  EXPECT_EQ(*store.count_org_rows(CursorTable::FileCursors), 0);
  EXPECT_EQ(sqlite3_shell(db_path(),
                          "SELECT source, composer_id, bubble_count, max_created_at, "
                          "typeof(bubble_count) FROM composer_cursors ORDER BY source;"),
            "claude|c1|1|1|integer\ncursor|c1|5|-200|integer\n");
}

// A look-up and whether the store answers that the fact was sent.
struct SentCase {
  const char* name;
  SourceKind source;
  api::FactCursorUpdate probe;
  bool sent;
};

void expect_sent(CursorStore& store, std::span<const SentCase> cases) {
  for (const auto& c : cases) {
    auto result = store.sent_fact_hash(c.source, c.probe);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(*result, c.sent) << c.name;
  }
}

TEST_F(CursorStoreTest, SentFactHashComparesStoredHash) {
  const api::FactCursorUpdate sent{"5:codex|3:s-1|1:0", kHeadA, "messages"};
  CursorStore store = open();
  EXPECT_FALSE(*store.sent_fact_hash(SourceKind::Codex, sent));

  ASSERT_TRUE(store.upsert_fact_cursors(SourceKind::Codex, {}));
  ASSERT_TRUE(store.upsert_fact_cursors(SourceKind::Codex,
                                        {sent, {"5:codex|3:s-1|1:1", kHeadA, "messages"}}));
  const SentCase cases[] = {
      {"same identity and hash", SourceKind::Codex, sent, true},
      {"other hash", SourceKind::Codex, {sent.fact_identity, kHeadB, "messages"}, false},
      {"hash differing in case",
       SourceKind::Codex,
       {sent.fact_identity, "SHA256:" + std::string(kHeadA).substr(7), "messages"},
       false},
      {"other category", SourceKind::Codex, {sent.fact_identity, kHeadA, "tool_events"}, false},
      {"other source", SourceKind::Claude, sent, false},
  };
  expect_sent(store, cases);
  CursorStore other = open("org-b");
  EXPECT_FALSE(*other.sent_fact_hash(SourceKind::Codex, sent));

  // A changed fact overwrites its hash; the row stays one.
  ASSERT_TRUE(
      store.upsert_fact_cursors(SourceKind::Codex, {{sent.fact_identity, kHeadB, "messages"}}));
  EXPECT_EQ(*store.count_org_rows(CursorTable::FactCursors), 2);
  EXPECT_FALSE(*store.sent_fact_hash(SourceKind::Codex, sent));
  EXPECT_TRUE(*store.sent_fact_hash(SourceKind::Codex, {sent.fact_identity, kHeadB, "messages"}));
}

// With the source tracked from empty, every answer is the one the table gives: facts written
// since, by either write path, are found with their hash, and nothing else is.
TEST_F(CursorStoreTest, TrackedSourceAnswersAsTheTableDoes) {
  CursorStore store = open();
  ASSERT_TRUE(
      store.upsert_fact_cursors(SourceKind::Codex, {{"5:codex|1:s|1:0", kHeadA, "messages"}}));
  EXPECT_EQ(*store.track_own_fact_cursors(SourceKind::Codex), false);  // holds a row already
  ASSERT_EQ(*store.track_own_fact_cursors(SourceKind::Claude), true);

  const api::FactCursorUpdate direct{"6:claude|1:s|1:0", kHeadA, "messages"};
  const api::FactCursorUpdate queued{"6:claude|1:s|1:1", kHeadA, "tool_events"};
  ASSERT_TRUE(store.upsert_fact_cursors(SourceKind::Claude, {direct}));
  parser::FileCursor unit;
  unit.file_path = "/t/a.jsonl";
  ASSERT_TRUE(store.queue_batch_cursors(SourceKind::Claude, {queued}, {unit}));
  const SentCase cases[] = {
      {"written directly", SourceKind::Claude, direct, true},
      {"written by the queue", SourceKind::Claude, queued, true},
      {"other hash", SourceKind::Claude, {direct.fact_identity, kHeadB, "messages"}, false},
      {"other category", SourceKind::Claude, {direct.fact_identity, kHeadA, "file_events"}, false},
      {"never written", SourceKind::Claude, {"6:claude|1:s|1:9", kHeadA, "messages"}, false},
      {"untracked source", SourceKind::Codex, {"5:codex|1:s|1:0", kHeadA, "messages"}, true},
  };
  expect_sent(store, cases);
  EXPECT_TRUE(store.load_file_cursor(SourceKind::Claude, "/t/a.jsonl")->has_value());
}

// Queued writes land in order and are seen by every later call; the store's end finishes them.
TEST_F(CursorStoreTest, QueuedBatchCursorsAreWrittenInOrderAndSeenByLaterCalls) {
  {
    CursorStore store = open();
    for (int i = 0; i < 50; ++i) {
      parser::FileCursor unit;
      unit.file_path = "/t/a.jsonl";
      unit.byte_offset = static_cast<std::uint64_t>(i);  // the last one queued must win
      ASSERT_TRUE(store.queue_batch_cursors(
          SourceKind::Claude, {{"6:claude|1:s|" + std::to_string(i), kHeadA, "messages"}}, {unit}));
    }
    EXPECT_EQ(*store.count_org_rows(CursorTable::FactCursors), 50);
    EXPECT_EQ((*store.load_file_cursor(SourceKind::Claude, "/t/a.jsonl"))->byte_offset, 49u);
    for (int i = 50; i < 60; ++i) {
      ASSERT_TRUE(store.queue_batch_cursors(
          SourceKind::Claude, {{"6:claude|1:s|" + std::to_string(i), kHeadA, "messages"}}, {}));
    }
  }
  EXPECT_EQ(*open().count_org_rows(CursorTable::FactCursors), 60);
}

// A queued write that fails leaves none of its batch, is told by the next queue call and by the
// flush, and the batches queued after it are not written.
TEST_F(CursorStoreTest, AFailedQueuedWriteIsToldAndStopsTheLaterOnes) {
  CursorStore store = open();
  parser::FileCursor too_far;
  too_far.file_path = "/t/bad.jsonl";
  too_far.byte_offset = std::numeric_limits<std::uint64_t>::max();  // refused by the unit write
  ASSERT_TRUE(store.queue_batch_cursors(SourceKind::Claude,
                                        {{"6:claude|1:s|1:0", kHeadA, "messages"}}, {too_far}));
  auto flushed = store.flush_cursor_writes();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().kind(), CursorStoreError::Kind::Sqlite);
  EXPECT_FALSE(store.queue_batch_cursors(SourceKind::Claude,
                                         {{"6:claude|1:s|1:1", kHeadA, "messages"}}, {}));
  EXPECT_FALSE(store.flush_cursor_writes());
  EXPECT_EQ(*store.count_org_rows(CursorTable::FactCursors), 0);
  // The store itself goes on serving.
  ASSERT_TRUE(
      store.upsert_fact_cursors(SourceKind::Claude, {{"6:claude|1:s|1:2", kHeadA, "messages"}}));
  EXPECT_EQ(*store.count_org_rows(CursorTable::FactCursors), 1);
}

TEST_F(CursorStoreTest, FactCursorPrepareFailureIsReportedForEmptyInput) {
  // A view in place of the table survives the schema batch and cannot take the insert.
  exec_raw(db_path(), "CREATE VIEW fact_cursors AS SELECT 1 AS org_id;");
  CursorStore store = open();
  auto status = store.upsert_fact_cursors(SourceKind::Claude, {});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind(), CursorStoreError::Kind::Sqlite);
  EXPECT_NE(status.error().to_error().what().find("fact_cursors"), std::string::npos)
      << status.error().to_error().what();
}

TEST_F(CursorStoreTest, ForeignTextIsBoundNotSpliced) {
  CursorStore store = open("org'); DROP TABLE cursor_meta; --");
  const std::string key = "k' OR '1'='1";
  ASSERT_TRUE(store.set_meta(key, "v'); DELETE FROM file_cursors; --"));
  EXPECT_EQ(*store.get_meta(key), std::optional<std::string>("v'); DELETE FROM file_cursors; --"));
  EXPECT_FALSE(store.get_meta("k")->has_value());
  EXPECT_EQ(sqlite3_shell(db_path(), "SELECT count(*) FROM cursor_meta;"), "1\n");
}

TEST(CursorStoreErrorTest, DisplayDebugAndChain) {
  struct Case {
    CursorStoreError error;
    const char* display;
    const char* debug;
    const char* what;
  };
  const Case cases[] = {
      {CursorStoreError::sqlite(Error("database is locked (code 5)")), "cursor store sqlite error",
       "Sqlite(database is locked (code 5))",
       "cursor store sqlite error: database is locked (code 5)"},
      {CursorStoreError::serialize(Error("bad value")), "cursor store serialization error",
       "Serialize(bad value)", "cursor store serialization error: bad value"},
      {CursorStoreError::corrupt_meta("last_complete_sync_at_ms", "4\"2\n"),
       "cursor store meta `last_complete_sync_at_ms` holds unparseable value `4\"2\n`",
       "CorruptMeta { key: \"last_complete_sync_at_ms\", value: \"4\\\"2\\n\" }",
       "cursor store meta `last_complete_sync_at_ms` holds unparseable value `4\"2\n`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.to_error().what(), c.what);
    EXPECT_EQ(c.error.to_error().outermost(), c.display);
  }
}

TEST(CursorStoreFiles, APathIsNeverReadAsAUri) {
  // With URI names a "file:" text would open the file "x.sqlite3" with the option mode=ro;
  // as a plain path it names a file of exactly that name.
  TempDir tmp;
  if (!kNamesHoldColonAndQuestionMark) {
    // A Windows name holds neither: the plain path cannot be opened, while a URI reading would
    // open this store (read-only, which the schema batch allows).
    ASSERT_TRUE(open_cursor_store(tmp.path() / "x.sqlite3", "o"));
  }
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path());
  auto store = open_cursor_store("file:x.sqlite3?mode=ro", "o");
  std::error_code ec;
  const bool plain = std::filesystem::exists(tmp.path() / "file:x.sqlite3?mode=ro", ec);
  std::filesystem::current_path(cwd);
  if (!kNamesHoldColonAndQuestionMark) {
    EXPECT_FALSE(store);
    return;
  }
  ASSERT_TRUE(store) << store.error().display();
  EXPECT_TRUE(plain);
  EXPECT_TRUE(store->set_meta("k", "v"));
}

}  // namespace
}  // namespace wendlow::sync
