#pragma once
// The per-organisation cursor database: what the ingest service has already accepted.
//
// One file cursor per transcript file, one composer cursor per composer, one fact cursor per
// accepted fact, and a few metadata values that steer the sync cycle's time window. Every row
// carries the store's organisation id, so several organisations can share one file without
// seeing each other's rows. The store only answers queries and applies writes in the order the
// caller issues them; every statement commits by itself.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "wendlow/api/batch.hpp"
#include "wendlow/parser/sync_unit.hpp"
#include "wendlow/platform/error.hpp"

namespace wendlow::sync {

namespace sqlite {
class Database;
}
class FactKeyFilter;

// The failure of a store operation.
class CursorStoreError {
 public:
  enum class Kind : std::uint8_t { Sqlite, Serialize, CorruptMeta };

  // An SQLite (or binding-layer) failure.
  static CursorStoreError sqlite(Error cause);
  // A JSON serialisation failure (raised by the fact filter).
  static CursorStoreError serialize(Error cause);
  // A meta value that does not parse; `key` is one of the fixed meta keys.
  static CursorStoreError corrupt_meta(std::string_view key, std::string value);

  Kind kind() const { return kind_; }
  // The wrapped error of Sqlite and Serialize; none for CorruptMeta.
  const std::optional<Error>& cause() const { return cause_; }
  // The meta key and stored text of CorruptMeta; empty otherwise.
  const std::string& key() const { return key_; }
  const std::string& value() const { return value_; }

  // "cursor store sqlite error", "cursor store serialization error" or
  // "cursor store meta `{key}` holds unparseable value `{value}`".
  std::string display() const;
  // The variant and its contents: "Sqlite(...)", "Serialize(...)",
  // "CorruptMeta { key: \"...\", value: \"...\" }".
  std::string debug() const;
  // The display text as the context over the wrapped error's chain.
  Error to_error() const;

 private:
  CursorStoreError(Kind kind, std::optional<Error> cause, std::string key, std::string value)
      : kind_(kind), cause_(std::move(cause)), key_(std::move(key)), value_(std::move(value)) {}

  Kind kind_;
  std::optional<Error> cause_;
  std::string key_;
  std::string value_;
};

// A value or a CursorStoreError.
template <typename T>
using StoreResult = Result<T, CursorStoreError>;
using StoreStatus = StoreResult<void>;

// Meta keys.
inline constexpr std::string_view kMetaLastCompleteSync = "last_complete_sync_at_ms";
inline constexpr std::string_view kMetaReplayBackfillNeeded = "replay_backfill_needed";
inline constexpr std::string_view kMetaLegacyRepairDone = "legacy_cursor_repair_done";

// The stored file cursor of one path: the fields of parser::FileCursor, in the same order.
struct FileCursorRow {
  std::string file_path;  // the path that was asked for
  std::string content_hash_head;
  double mtime_ms = 0.0;
  std::uint64_t byte_offset = 0;
  bool operator==(const FileCursorRow&) const = default;
};

// The tables `count_org_rows` can count.
enum class CursorTable : std::uint8_t { FactCursors, FileCursors, ComposerCursors };

class CursorStore {
 public:
  CursorStore(CursorStore&&) noexcept;
  CursorStore& operator=(CursorStore&&) noexcept;
  ~CursorStore();  // closes the connection

  const std::string& org_id() const { return org_id_; }

  // Finds a database written before fact cursors existed (unit cursors but no fact cursors),
  // clears its file and composer cursors and sets the replay marker, so the next cycles send
  // everything again. True when it cleared them. Runs at most once per organisation.
  StoreResult<bool> repair_legacy_cursors();
  // True when the replay marker is exactly "1".
  StoreResult<bool> replay_backfill_pending();
  // The start time of the last clean cycle; CorruptMeta when the stored text does not parse.
  StoreResult<std::optional<std::int64_t>> last_complete_sync();
  StoreStatus record_complete_sync(std::int64_t now_ms);
  // Marks the repair as done and removes the replay marker.
  StoreStatus finish_replay_backfill();

  StoreResult<std::optional<FileCursorRow>> load_file_cursor(parser::SourceKind source,
                                                             std::string_view file_path);
  // Writes the cursor to file_cursors or composer_cursors, replacing an earlier one.
  StoreStatus upsert_unit_cursor(const parser::UnitCursor& cursor, parser::SourceKind source);
  // Writes the updates in order; the first failure is returned and earlier rows stay written.
  StoreStatus upsert_fact_cursors(parser::SourceKind source,
                                  const std::vector<api::FactCursorUpdate>& updates);
  // True when the fact is stored with exactly this content hash.
  StoreResult<bool> sent_fact_hash(parser::SourceKind source, const api::FactCursorUpdate& update);
  // For a caller that is the database's only writer from now on (a sync cycle holding the lock
  // file beside it): when the organisation has no fact cursor of `source` yet, the store keeps the
  // keys of the fact cursors it writes for that source from here on, and `sent_fact_hash` answers
  // a fact it never wrote without a query. True when `source` had none. A first backfill then
  // costs no look-up per fact.
  StoreResult<bool> track_own_fact_cursors(parser::SourceKind source);

  // Writes the cursors of one accepted batch, its fact cursors and then its unit cursors, in one
  // transaction (none of them when one fails), on a thread of the store's own, after the batches
  // queued before it; returns at once, so the caller goes on meanwhile. Batches that wait for the
  // writer share its next transaction, and a failed write then leaves none of them. Every other
  // call waits for the queued writes first and so sees them; only a look-up that the kept fact keys
  // answer (track_own_fact_cursors) goes ahead at once. Once a queued write has failed, the later
  // ones are dropped, and this call and flush_cursor_writes return that failure. The store's
  // destructor finishes what is queued.
  StoreStatus queue_batch_cursors(parser::SourceKind source,
                                  std::vector<api::FactCursorUpdate> facts,
                                  std::vector<parser::UnitCursor> units);
  // Waits until every queued write is done; the failure of one, as above.
  StoreStatus flush_cursor_writes();

  // Transactions that group many statements into one commit. Without them every statement
  // commits by itself. A failed write transaction should be rolled back. A read transaction
  // begins with the first statement that needs the database, so look-ups that the kept fact keys
  // answer do not wait for queued writes.
  StoreStatus begin_write();
  StoreStatus begin_read();
  StoreStatus commit();
  StoreStatus rollback();

  StoreResult<std::optional<std::string>> get_meta(std::string_view key);
  StoreStatus set_meta(std::string_view key, std::string_view value);
  // The number of the organisation's rows in `table`.
  StoreResult<std::int64_t> count_org_rows(CursorTable table);
  // Whether the organisation has a row in `table`.
  StoreResult<bool> any_org_rows(CursorTable table);

 private:
  friend StoreResult<CursorStore> open_cursor_store(sqlite::Database connection,
                                                    std::string org_id);
  CursorStore(std::unique_ptr<sqlite::Database> db, std::string org_id);
  class Writer;
  // The connection, once the queued writes are done and a requested read transaction is open.
  sqlite::Database& db();
  // The integer in the first column of the one row `statement` gives for the organisation.
  StoreResult<std::int64_t> first_count(std::string_view statement);

  std::unique_ptr<sqlite::Database> db_;
  std::string org_id_;
  bool read_requested_ = false;     // begin_read was called and no statement has run since
  bool read_open_ = false;          // the read transaction has begun
  std::unique_ptr<Writer> writer_;  // started by the first queued write; ends before db_ closes
  // Per source (by its SourceKind value): the keys written since it was found empty; none when
  // not tracked.
  std::array<std::unique_ptr<FactKeyFilter>, 3> own_fact_keys_;
};

// Many look-ups in one read transaction instead of one each, for as long as it lives. Nothing is
// written inside it, so ending it can only fail harmlessly.
class ReadTransaction {
 public:
  explicit ReadTransaction(CursorStore& store) : store_(store), open_(store.begin_read().ok()) {}
  ~ReadTransaction() {
    if (open_) (void)store_.commit();
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  CursorStore& store_;
  bool open_;
};

// Opens (creating when missing, readable by its owner only) the database file at `db_path`
// read-write, as a plain path (URI file names are not interpreted), no connection mutex (one thread
// uses the store at a time), extended result codes and a busy timeout of 5000 ms, and runs the
// schema. A path that is not valid UTF-8 or holds a NUL character fails with Sqlite, as does any
// open or schema failure.
StoreResult<CursorStore> open_cursor_store(const std::filesystem::path& db_path,
                                           std::string org_id);

// True when the database file at `db_path` is damaged: SQLite finds it is not a database or its
// image is malformed, or its integrity check reports a fault. A file that is merely locked or
// unreadable is not damaged. Meant for after an open or a first read failed.
bool cursor_db_damaged(const std::filesystem::path& db_path);

// Moves a damaged database file, and its -wal and -shm files when present, aside under the name
// "{name}.damaged-{stamp}" (plus "-wal" and "-shm"), so that a new database can start in its
// place. The new path of the database file, or the failure of a rename.
Result<std::filesystem::path> move_damaged_cursor_db(const std::filesystem::path& db_path,
                                                     std::int64_t stamp);

// Runs the schema on an open connection and takes it over; on failure the connection is closed.
// (The connection type is internal to this package.)
StoreResult<CursorStore> open_cursor_store(sqlite::Database connection, std::string org_id);

}  // namespace wendlow::sync
