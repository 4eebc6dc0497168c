#pragma once
// Every statement the cursor store runs, in one place. Each one binds the organisation id as ?1;
// nothing here is ever assembled from input.

#include <string_view>

namespace wendlow::sync::sql {

// The schema batch, run on every open: it only creates what is missing. The text is kept exactly as
// it is (comment lines and line lengths included); it is what older databases were created with.
inline constexpr std::string_view kSchema =
    R"sql(PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
CREATE TABLE IF NOT EXISTS file_cursors (
    org_id            TEXT    NOT NULL,
    source            TEXT    NOT NULL,
    file_path         TEXT    NOT NULL,
    mtime_ms          REAL    NOT NULL,
    byte_offset       INTEGER NOT NULL,
    content_hash_head TEXT    NOT NULL,
    PRIMARY KEY (org_id, source, file_path)
) WITHOUT ROWID;
-- The SQLite-source (Cursor) watermark. A Cursor sync unit is one *composer* (session) inside the
-- single `state.vscdb`, not a file, so its cursor can't be a `file_cursors` row: there is no
-- byte_offset or head-hash, and the change signal is the composer's bubble count + newest bubble
-- timestamp (the DB analog of size + mtime). Separate table so neither cursor shape carries the
-- other's empty columns; same `(org_id, source, …)` org-isolation and advance-only-after-2xx
-- discipline as `file_cursors`.
CREATE TABLE IF NOT EXISTS composer_cursors (
    org_id         TEXT    NOT NULL,
    source         TEXT    NOT NULL,
    composer_id    TEXT    NOT NULL,
    bubble_count   INTEGER NOT NULL,
    max_created_at INTEGER NOT NULL,
    PRIMARY KEY (org_id, source, composer_id)
) WITHOUT ROWID;
-- Stable fact-level send state. File/composer cursors say a local source unit was accepted; this table
-- says which logical facts inside that unit were already accepted, so a whole-file reparse can upload
-- only new or changed facts. The ingest Worker still owns canonical at-rest IDs; these identities
-- mirror its deterministic input parts for local filtering only.
CREATE TABLE IF NOT EXISTS fact_cursors (
    org_id       TEXT NOT NULL,
    source       TEXT NOT NULL,
    category     TEXT NOT NULL,
    fact_identity TEXT NOT NULL,
    content_hash TEXT NOT NULL,
    PRIMARY KEY (org_id, source, category, fact_identity)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS cursor_meta (
    org_id TEXT NOT NULL,
    key    TEXT NOT NULL,
    value  TEXT NOT NULL,
    PRIMARY KEY (org_id, key)
) WITHOUT ROWID;)sql";

// Run before the schema: it only changes a database that has no pages yet.
inline constexpr std::string_view kNewDatabasePageSize = "PRAGMA page_size = 8192";

// The log file is cut back to this size whenever it starts over: a connection that closes leaves
// its last pages in the log, and after one large transaction the file would otherwise keep that
// size for good. Twice what SQLite lets the log reach before it copies it (1000 pages of 8 KB).
inline constexpr std::string_view kJournalSizeLimit = "PRAGMA journal_size_limit = 16777216";

inline constexpr std::string_view kSelectFileCursor =
    "SELECT mtime_ms, byte_offset, content_hash_head FROM file_cursors WHERE org_id = ?1 AND "
    "source = ?2 AND file_path = ?3";

inline constexpr std::string_view kUpsertFileCursor =
    "INSERT INTO file_cursors (org_id, source, file_path, mtime_ms, byte_offset, "
    "content_hash_head) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(org_id, source, file_path) DO "
    "UPDATE SET mtime_ms = excluded.mtime_ms, byte_offset = excluded.byte_offset, "
    "content_hash_head = excluded.content_hash_head";

inline constexpr std::string_view kUpsertComposerCursor =
    "INSERT INTO composer_cursors (org_id, source, composer_id, bubble_count, max_created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(org_id, source, composer_id) DO UPDATE SET "
    "bubble_count = excluded.bubble_count, max_created_at = excluded.max_created_at";

inline constexpr std::string_view kUpsertFactCursor =
    "INSERT INTO fact_cursors (org_id, source, category, fact_identity, content_hash) VALUES (?1, "
    "?2, ?3, ?4, ?5) ON CONFLICT(org_id, source, category, fact_identity) DO UPDATE SET "
    "content_hash = excluded.content_hash";

inline constexpr std::string_view kSelectFactHash =
    "SELECT content_hash FROM fact_cursors WHERE org_id = ?1 AND source = ?2 AND category = ?3 AND "
    "fact_identity = ?4";

inline constexpr std::string_view kAnyFactCursorOfSource =
    "SELECT EXISTS (SELECT 1 FROM fact_cursors WHERE org_id = ?1 AND source = ?2)";

inline constexpr std::string_view kSelectMeta =
    "SELECT value FROM cursor_meta WHERE org_id = ?1 AND key = ?2";

inline constexpr std::string_view kUpsertMeta =
    "INSERT INTO cursor_meta (org_id, key, value) VALUES (?1, ?2, ?3) ON CONFLICT(org_id, key) DO "
    "UPDATE SET value = excluded.value";

inline constexpr std::string_view kDeleteMeta =
    "DELETE FROM cursor_meta WHERE org_id = ?1 AND key = ?2";

inline constexpr std::string_view kDeleteFileCursors = "DELETE FROM file_cursors WHERE org_id = ?1";

inline constexpr std::string_view kDeleteComposerCursors =
    "DELETE FROM composer_cursors WHERE org_id = ?1";

// One count per table; the table name is part of the fixed text, never a parameter.
inline constexpr std::string_view kCountFactCursors =
    "SELECT COUNT(*) FROM fact_cursors WHERE org_id = ?1";
inline constexpr std::string_view kCountFileCursors =
    "SELECT COUNT(*) FROM file_cursors WHERE org_id = ?1";
inline constexpr std::string_view kCountComposerCursors =
    "SELECT COUNT(*) FROM composer_cursors WHERE org_id = ?1";

// Whether the organisation has any row in a table: a count would read every row of a large one.
inline constexpr std::string_view kAnyFactCursors =
    "SELECT EXISTS (SELECT 1 FROM fact_cursors WHERE org_id = ?1)";
inline constexpr std::string_view kAnyFileCursors =
    "SELECT EXISTS (SELECT 1 FROM file_cursors WHERE org_id = ?1)";
inline constexpr std::string_view kAnyComposerCursors =
    "SELECT EXISTS (SELECT 1 FROM composer_cursors WHERE org_id = ?1)";

// Grouping: the cursors of one accepted batch are written in one transaction, and the look-ups
// of one batch assembly share one read transaction, so many small statements cost one commit.
inline constexpr std::string_view kBeginWrite = "BEGIN IMMEDIATE";
inline constexpr std::string_view kBeginRead = "BEGIN DEFERRED";
inline constexpr std::string_view kCommit = "COMMIT";
inline constexpr std::string_view kRollback = "ROLLBACK";

}  // namespace wendlow::sync::sql
