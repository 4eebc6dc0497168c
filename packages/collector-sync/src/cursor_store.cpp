#include "wendlow/sync/cursor_store.hpp"

#include <sqlite3.h>

#include <charconv>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "cursor_sql.hpp"
#include "fact_key_filter.hpp"
#include "sqlite.hpp"
#include "wendlow/platform/utf8.hpp"

namespace wendlow::sync {
namespace {

constexpr int kBusyTimeoutMs = 5000;
// Queued batches whose cursors the writer stores in one transaction, at most.
constexpr std::size_t kMaxBatchesPerWrite = 64;

CursorStoreError sqlite_failure(Error error) { return CursorStoreError::sqlite(std::move(error)); }

// The Debug-style quoted form of a text: quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0x0F]);
          out += '}';
        } else {
          out.push_back(ch);
        }
    }
  }
  out += '"';
  return out;
}

// A whole text of an optional sign and one or more ASCII digits within the int64 range.
std::optional<std::int64_t> parse_epoch_ms(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a leading minus but no plus; the range check is its own.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The fixed statements that count a table's rows of the organisation and ask whether it has any.
struct TableQueries {
  std::string_view count, any;
};

TableQueries table_queries(CursorTable table) {
  switch (table) {
    case CursorTable::FactCursors:
      return {sql::kCountFactCursors, sql::kAnyFactCursors};
    case CursorTable::FileCursors:
      return {sql::kCountFileCursors, sql::kAnyFileCursors};
    case CursorTable::ComposerCursors:
      return {sql::kCountComposerCursors, sql::kAnyComposerCursors};
  }
  return {sql::kCountFactCursors, sql::kAnyFactCursors};
}

// Binds the organisation id as ?1 and the source text as ?2.
// Both texts outlive every statement: the organisation id is the store's own, the source's name
// a constant.
Status bind_org_source(sqlite::Statement& st, const std::string& org_id,
                       parser::SourceKind source) {
  if (auto s = st.bind_text_in_place(1, org_id); !s) return s;
  return st.bind_text_in_place(2, parser::to_text(source));
}

// Creates the database file when missing and makes it, and journal files left from before,
// readable and writable by the owner only.
Status restrict_to_owner(const std::filesystem::path& db_path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(db_path, ec) && !ec) {
    std::ofstream created(db_path, std::ios::binary | std::ios::app);
    if (!created) return {};  // the open reports why
  }
  constexpr auto kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path file = db_path;
    file += suffix;
    if (!fs::is_regular_file(file, ec)) continue;
    fs::permissions(file, kOwnerOnly, fs::perm_options::replace, ec);
    if (ec) return Error(ec.message()).context("restrict " + file.string() + " to its owner");
  }
  return {};
}

}  // namespace

// ---- CursorStoreError ----

CursorStoreError CursorStoreError::sqlite(Error cause) {
  return CursorStoreError(Kind::Sqlite, std::move(cause), "", "");
}

CursorStoreError CursorStoreError::serialize(Error cause) {
  return CursorStoreError(Kind::Serialize, std::move(cause), "", "");
}

CursorStoreError CursorStoreError::corrupt_meta(std::string_view key, std::string value) {
  return CursorStoreError(Kind::CorruptMeta, std::nullopt, std::string(key), std::move(value));
}

std::string CursorStoreError::display() const {
  switch (kind_) {
    case Kind::Sqlite:
      return "cursor store sqlite error";
    case Kind::Serialize:
      return "cursor store serialization error";
    case Kind::CorruptMeta:
      return "cursor store meta `" + key_ + "` holds unparseable value `" + value_ + "`";
  }
  return "";
}

std::string CursorStoreError::debug() const {
  switch (kind_) {
    case Kind::Sqlite:
      return "Sqlite(" + (cause_ ? cause_->what() : std::string()) + ")";
    case Kind::Serialize:
      return "Serialize(" + (cause_ ? cause_->what() : std::string()) + ")";
    case Kind::CorruptMeta:
      return "CorruptMeta { key: " + debug_quoted(key_) + ", value: " + debug_quoted(value_) + " }";
  }
  return "";
}

Error CursorStoreError::to_error() const {
  Error error = cause_ ? *cause_ : Error();
  if (error.chain().empty()) return Error(display());
  return std::move(error.context(display()));
}

// ---- opening ----

namespace {

Status write_fact_cursors(sqlite::Database& db, const std::string& org_id,
                          parser::SourceKind source,
                          const std::vector<api::FactCursorUpdate>& updates);
Status write_unit_cursor(sqlite::Database& db, const std::string& org_id,
                         const parser::UnitCursor& cursor, parser::SourceKind source);

// The cursors of accepted batches, in the order they were accepted.
struct BatchCursors {
  parser::SourceKind source;
  std::vector<api::FactCursorUpdate> facts;
  std::vector<parser::UnitCursor> units;
};

// Accepted batches' cursors in one transaction, rolled back when a write fails.
StoreStatus write_batch_cursors(sqlite::Database& db, const std::string& org_id,
                                std::span<const BatchCursors> batches) {
  if (Status s = db.execute_batch(sql::kBeginWrite); !s)
    return sqlite_failure(std::move(s).error());
  Status s;
  for (const BatchCursors& batch : batches) {
    if (s) s = write_fact_cursors(db, org_id, batch.source, batch.facts);
    for (std::size_t i = 0; s && i < batch.units.size(); ++i)
      s = write_unit_cursor(db, org_id, batch.units[i], batch.source);
  }
  if (s) s = db.execute_batch(sql::kCommit);
  if (!s) {
    (void)db.execute_batch(sql::kRollback);
    return sqlite_failure(std::move(s).error());
  }
  return {};
}

}  // namespace

// Writes queued batches' cursors on a thread of its own. The connection is its own only while it
// has work: the store waits for it to be idle before it uses the connection itself.
class CursorStore::Writer {
 public:
  Writer(sqlite::Database& db, const std::string& org_id)
      : db_(db), org_id_(org_id), thread_([this] { run(); }) {}
  ~Writer() {
    {
      std::lock_guard lock(mu_);
      ending_ = true;
    }
    cv_.notify_all();
    thread_.join();  // after the queue is done
  }

  StoreStatus queue(parser::SourceKind source, std::vector<api::FactCursorUpdate> facts,
                    std::vector<parser::UnitCursor> units) {
    {
      std::lock_guard lock(mu_);
      if (failure_) return *failure_;
      jobs_.push_back(BatchCursors{source, std::move(facts), std::move(units)});
    }
    cv_.notify_all();
    return {};
  }

  StoreStatus wait_idle() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return jobs_.empty() && !busy_; });
    if (failure_) return *failure_;
    return {};
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [&] { return ending_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // ending, and nothing left
      // Every batch waiting by now goes into one transaction: a page that several of them change
      // is then written once, and a writer that fell behind catches up. A failed write rolls
      // back the whole group, whose facts a later cycle sends again, as for any batch whose
      // cursors were not stored.
      std::vector<BatchCursors> group;
      while (!jobs_.empty() && group.size() < kMaxBatchesPerWrite) {
        group.push_back(std::move(jobs_.front()));
        jobs_.pop_front();
      }
      if (failure_) continue;  // a write failed: the later ones are dropped
      busy_ = true;
      lock.unlock();
      StoreStatus s = write_batch_cursors(db_, org_id_, group);
      group.clear();  // its rows are freed before the lock is taken, not while callers wait
      lock.lock();
      busy_ = false;
      if (!s) failure_ = std::move(s).error();
      cv_.notify_all();
    }
  }

  sqlite::Database& db_;
  const std::string org_id_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<BatchCursors> jobs_;
  bool busy_ = false;
  bool ending_ = false;
  std::optional<CursorStoreError> failure_;
  std::thread thread_;  // last: starts once the rest is ready
};

CursorStore::CursorStore(std::unique_ptr<sqlite::Database> db, std::string org_id)
    : db_(std::move(db)), org_id_(std::move(org_id)) {}
CursorStore::CursorStore(CursorStore&&) noexcept = default;
CursorStore& CursorStore::operator=(CursorStore&& other) noexcept {
  if (this != &other) {
    writer_.reset();  // finishes this store's queued writes while its connection is still open
    db_ = std::move(other.db_);
    org_id_ = std::move(other.org_id_);
    read_requested_ = other.read_requested_;
    read_open_ = other.read_open_;
    writer_ = std::move(other.writer_);
    own_fact_keys_ = std::move(other.own_fact_keys_);
  }
  return *this;
}
CursorStore::~CursorStore() { writer_.reset(); }

sqlite::Database& CursorStore::db() {
  if (writer_) (void)writer_->wait_idle();  // a failure is told by queue and flush
  if (read_requested_ && !read_open_) {
    // Without the grouping the statements still run, each committing by itself.
    read_open_ = db_->execute_batch(sql::kBeginRead).ok();
    if (!read_open_) read_requested_ = false;
  }
  return *db_;
}

StoreStatus CursorStore::queue_batch_cursors(parser::SourceKind source,
                                             std::vector<api::FactCursorUpdate> facts,
                                             std::vector<parser::UnitCursor> units) {
  if (FactKeyFilter* own = own_fact_keys_[static_cast<std::size_t>(source)].get()) {
    for (const auto& f : facts) own->add(f.category, f.fact_identity);
  }
  if (!writer_) writer_ = std::make_unique<Writer>(*db_, org_id_);
  return writer_->queue(source, std::move(facts), std::move(units));
}

StoreStatus CursorStore::flush_cursor_writes() {
  if (!writer_) return {};
  return writer_->wait_idle();
}

StoreResult<CursorStore> open_cursor_store(sqlite::Database connection, std::string org_id) {
  // Only a new, empty database takes this page size; an existing one keeps its own. A backfill's
  // cursor rows then go to the log in about 40 % fewer writes and need fewer checkpoints, and the
  // cycle waits less for them at its end.
  if (auto s = connection.execute_batch(sql::kNewDatabasePageSize); !s) {
    return sqlite_failure(std::move(s).error().context("set the page size"));
  }
  if (auto s = connection.execute_batch(sql::kSchema); !s) {
    return sqlite_failure(std::move(s).error().context("create schema"));
  }
  // A closing connection leaves the log's last pages for a later connection to copy into the
  // database, as an open one leaves them between commits, instead of copying them and waiting for
  // two flushes to disk at the end of every cycle. The log stays short all the same: a commit that
  // makes it longer than SQLite's threshold (1000 pages) has it copied. The price: with
  // synchronous = NORMAL no commit is flushed by itself, so a power cut soon after a cycle can
  // take its last cursors back, as it could those of a store left open; the database stays
  // whole, and the facts behind those cursors are sent again.
  (void)sqlite3_db_config(connection.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (auto s = connection.execute_batch(sql::kJournalSizeLimit); !s) {
    return sqlite_failure(std::move(s).error().context("limit the log size"));
  }
  return CursorStore(std::make_unique<sqlite::Database>(std::move(connection)), std::move(org_id));
}

StoreResult<CursorStore> open_cursor_store(const std::filesystem::path& db_path,
                                           std::string org_id) {
  std::string path;
  try {
    const std::u8string u8 = db_path.u8string();
    path.assign(u8.begin(), u8.end());
  } catch (const std::exception& e) {
    return sqlite_failure(Error(std::string("database path cannot be converted: ") + e.what()));
  }
  if (!platform::is_valid_utf8(path)) {
    return sqlite_failure(Error("database path is not valid UTF-8"));
  }
  if (path.find('\0') != std::string::npos) {
    return sqlite_failure(Error("database path holds a NUL character"));
  }
  // Readable by the user alone, whatever the umask: SQLite gives the -wal and -shm files the
  // database file's mode, so creating it 0600 first covers all three.
  if (auto st = restrict_to_owner(db_path); !st) return sqlite_failure(std::move(st).error());
  // A plain path, never a URI: a path text must not be able to choose the VFS, a mode or another
  // file's options.
  // SQLite may be built to read URI names whatever the flags; only a name starting with "file:" is
  // one, and a relative path gets a "./" so that it cannot.
  if (path.starts_with("file:")) path.insert(0, "./");
  auto db = sqlite::Database::open(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!db) return sqlite_failure(std::move(db).error());
  if (auto s = db->enable_extended_result_codes(); !s) return sqlite_failure(std::move(s).error());
  if (auto s = db->set_busy_timeout(kBusyTimeoutMs); !s) {
    return sqlite_failure(std::move(s).error());
  }
  return open_cursor_store(std::move(db).value(), std::move(org_id));
}

bool cursor_db_damaged(const std::filesystem::path& db_path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(db_path, ec)) return false;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(platform::path_to_utf8(db_path).c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
  auto damaged_code = [](int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
  };
  if (rc != SQLITE_OK) return damaged_code(rc);
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  sqlite3_stmt* stmt = nullptr;
  rc = sqlite3_prepare_v2(raw, "PRAGMA quick_check(1)", -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return damaged_code(rc);
  rc = sqlite3_step(stmt);
  bool damaged = damaged_code(rc);
  if (rc == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    damaged = text == nullptr || std::string_view(text) != "ok";
  }
  sqlite3_finalize(stmt);
  return damaged;
}

Result<std::filesystem::path> move_damaged_cursor_db(const std::filesystem::path& db_path,
                                                     std::int64_t stamp) {
  std::filesystem::path aside = db_path;
  aside += ".damaged-" + std::to_string(stamp);
  for (const char* suffix : {"-wal", "-shm", ""}) {
    // The journal files first: a database moved without its WAL would lose the WAL's pages to
    // the new database's name.
    std::filesystem::path from = db_path;
    from += suffix;
    std::filesystem::path to = aside;
    to += suffix;
    std::error_code ec;
    if (!std::filesystem::exists(from, ec)) continue;
    std::filesystem::rename(from, to, ec);
    if (ec) return Error(ec.message()).context("move " + from.string() + " to " + to.string());
  }
  return aside;
}

// ---- metadata ----

StoreResult<std::optional<std::string>> CursorStore::get_meta(std::string_view key) {
  auto st = db().prepare_cached(sql::kSelectMeta);
  if (!st) return sqlite_failure(std::move(st).error());
  if (auto s = (*st)->bind_text(1, org_id_); !s) return sqlite_failure(std::move(s).error());
  if (auto s = (*st)->bind_text(2, key); !s) return sqlite_failure(std::move(s).error());
  auto row = (*st)->step();
  if (!row) return sqlite_failure(std::move(row).error());
  if (!*row) return std::optional<std::string>();
  auto value = (*st)->column_text(0);
  if (!value) return sqlite_failure(std::move(value).error());
  return std::optional<std::string>(std::move(value).value());
}

StoreStatus CursorStore::set_meta(std::string_view key, std::string_view value) {
  auto st = db().prepare(sql::kUpsertMeta);
  if (!st) return sqlite_failure(std::move(st).error());
  Status s = st->bind_text(1, org_id_);
  if (s) s = st->bind_text(2, key);
  if (s) s = st->bind_text(3, value);
  if (s) s = st->run();
  if (!s) return sqlite_failure(std::move(s).error());
  return {};
}

StoreResult<std::int64_t> CursorStore::count_org_rows(CursorTable table) {
  return first_count(table_queries(table).count);
}

StoreResult<bool> CursorStore::any_org_rows(CursorTable table) {
  auto any = first_count(table_queries(table).any);
  if (!any) return std::move(any).error();
  return *any != 0;
}

StoreResult<std::int64_t> CursorStore::first_count(std::string_view statement) {
  auto st = db().prepare(statement);
  if (!st) return sqlite_failure(std::move(st).error());
  if (auto s = st->bind_text(1, org_id_); !s) return sqlite_failure(std::move(s).error());
  auto row = st->step();
  if (!row) return sqlite_failure(std::move(row).error());
  if (!*row) return sqlite_failure(Error("count returned no row"));
  auto count = st->column_int64(0);
  if (!count) return sqlite_failure(std::move(count).error());
  return *count;
}

StoreResult<bool> CursorStore::replay_backfill_pending() {
  auto value = get_meta(kMetaReplayBackfillNeeded);
  if (!value) return std::move(value).error();
  return *value == std::optional<std::string>("1");
}

StoreResult<std::optional<std::int64_t>> CursorStore::last_complete_sync() {
  auto text = get_meta(kMetaLastCompleteSync);
  if (!text) return std::move(text).error();
  if (!text->has_value()) return std::optional<std::int64_t>();
  const auto parsed = parse_epoch_ms(**text);
  if (!parsed) return CursorStoreError::corrupt_meta(kMetaLastCompleteSync, std::move(**text));
  return std::optional<std::int64_t>(*parsed);
}

StoreStatus CursorStore::record_complete_sync(std::int64_t now_ms) {
  return set_meta(kMetaLastCompleteSync, std::to_string(now_ms));
}

StoreStatus CursorStore::finish_replay_backfill() {
  if (auto s = set_meta(kMetaLegacyRepairDone, "1"); !s) return s;
  auto st = db().prepare(sql::kDeleteMeta);
  if (!st) return sqlite_failure(std::move(st).error());
  Status s = st->bind_text(1, org_id_);
  if (s) s = st->bind_text(2, kMetaReplayBackfillNeeded);
  if (s) s = st->run();
  if (!s) return sqlite_failure(std::move(s).error());
  return {};
}

StoreResult<bool> CursorStore::repair_legacy_cursors() {
  for (const auto key : {kMetaLegacyRepairDone, kMetaReplayBackfillNeeded}) {
    auto flag = get_meta(key);
    if (!flag) return std::move(flag).error();
    if (*flag == std::optional<std::string>("1")) return false;
  }
  // Only whether each table has rows decides, so no table is counted through: a database with
  // fact cursors, the usual case, is known by its first row.
  bool any[3] = {};
  const CursorTable tables[3] = {CursorTable::FactCursors, CursorTable::FileCursors,
                                 CursorTable::ComposerCursors};
  for (int i = 0; i < 3; ++i) {
    auto found = any_org_rows(tables[i]);
    if (!found) return std::move(found).error();
    any[i] = *found;
    if (i == 0 && any[0]) return false;
  }
  if (!any[1] && !any[2]) return false;
  for (const auto statement : {sql::kDeleteFileCursors, sql::kDeleteComposerCursors}) {
    auto st = db().prepare(statement);
    if (!st) return sqlite_failure(std::move(st).error());
    Status s = st->bind_text(1, org_id_);
    if (s) s = st->run();
    if (!s) return sqlite_failure(std::move(s).error());
  }
  if (auto s = set_meta(kMetaReplayBackfillNeeded, "1"); !s) return std::move(s).error();
  return true;
}

// ---- unit cursors ----

StoreResult<std::optional<FileCursorRow>> CursorStore::load_file_cursor(
    parser::SourceKind source, std::string_view file_path) {
  auto st = db().prepare_cached(sql::kSelectFileCursor);
  if (!st) return sqlite_failure(std::move(st).error());
  Status s = bind_org_source(**st, org_id_, source);
  if (s) s = (*st)->bind_text(3, file_path);
  if (!s) return sqlite_failure(std::move(s).error());
  auto row = (*st)->step();
  if (!row) return sqlite_failure(std::move(row).error());
  if (!*row) return std::optional<FileCursorRow>();

  auto mtime = (*st)->column_double(0);
  if (!mtime) return sqlite_failure(std::move(mtime).error());
  auto offset = (*st)->column_int64(1);
  if (!offset) return sqlite_failure(std::move(offset).error());
  if (*offset < 0) {
    return sqlite_failure(
        Error("column 1 (byte_offset) holds the negative value " + std::to_string(*offset)));
  }
  auto head = (*st)->column_text(2);
  if (!head) return sqlite_failure(std::move(head).error());
  return std::optional<FileCursorRow>(FileCursorRow{std::string(file_path), std::move(head).value(),
                                                    *mtime, static_cast<std::uint64_t>(*offset)});
}

namespace {

Status write_unit_cursor(sqlite::Database& db, const std::string& org_id,
                         const parser::UnitCursor& cursor, parser::SourceKind source) {
  if (const auto* file = std::get_if<parser::FileCursor>(&cursor)) {
    if (file->byte_offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Error("byte_offset " + std::to_string(file->byte_offset) +
                   " does not fit a signed 64-bit INTEGER");
    }
    auto st = db.prepare(sql::kUpsertFileCursor);
    if (!st) return std::move(st).error();
    Status s = bind_org_source(*st, org_id, source);
    if (s) s = st->bind_text(3, file->file_path);
    if (s) s = st->bind_double(4, file->mtime_ms);
    if (s) s = st->bind_int64(5, static_cast<std::int64_t>(file->byte_offset));
    if (s) s = st->bind_text(6, file->content_hash_head);
    if (s) s = st->run();
    return s;
  }
  const auto& composer = std::get<parser::ComposerCursor>(cursor);
  auto st = db.prepare(sql::kUpsertComposerCursor);
  if (!st) return std::move(st).error();
  Status s = bind_org_source(*st, org_id, source);
  if (s) s = st->bind_text(3, composer.composer_id);
  if (s) s = st->bind_int64(4, composer.bubble_count);
  if (s) s = st->bind_int64(5, composer.max_created_at);
  if (s) s = st->run();
  return s;
}

Status write_fact_cursors(sqlite::Database& db, const std::string& org_id,
                          parser::SourceKind source,
                          const std::vector<api::FactCursorUpdate>& updates) {
  auto st = db.prepare_cached(sql::kUpsertFactCursor);
  if (!st) return std::move(st).error();
  for (const auto& update : updates) {
    (*st)->reset();
    // The texts outlive the statement's run; the cached statement is reset when it is dropped.
    Status s = bind_org_source(**st, org_id, source);
    if (s) s = (*st)->bind_text_in_place(3, update.category);
    if (s) s = (*st)->bind_text_in_place(4, update.fact_identity);
    if (s) s = (*st)->bind_text_in_place(5, update.content_hash);
    if (s) s = (*st)->run();
    if (!s) return s;
  }
  return {};
}

StoreStatus run_statement(sqlite::Database& db, std::string_view statement) {
  if (Status s = db.execute_batch(statement); !s) return sqlite_failure(std::move(s).error());
  return {};
}

}  // namespace

StoreStatus CursorStore::upsert_unit_cursor(const parser::UnitCursor& cursor,
                                            parser::SourceKind source) {
  if (Status s = write_unit_cursor(db(), org_id_, cursor, source); !s)
    return sqlite_failure(std::move(s).error());
  return {};
}

// ---- fact cursors ----

StoreStatus CursorStore::upsert_fact_cursors(parser::SourceKind source,
                                             const std::vector<api::FactCursorUpdate>& updates) {
  if (FactKeyFilter* own = own_fact_keys_[static_cast<std::size_t>(source)].get()) {
    // Noted before the write: a key whose write fails or is rolled back only costs a look-up.
    for (const auto& update : updates) own->add(update.category, update.fact_identity);
  }
  if (Status s = write_fact_cursors(db(), org_id_, source, updates); !s)
    return sqlite_failure(std::move(s).error());
  return {};
}

StoreStatus CursorStore::begin_write() { return run_statement(db(), sql::kBeginWrite); }

StoreStatus CursorStore::begin_read() {
  if (read_requested_ || read_open_) return run_statement(db(), sql::kBeginRead);  // as SQLite says
  read_requested_ = true;
  return {};
}

StoreStatus CursorStore::commit() {
  if (read_requested_ && !read_open_) {
    read_requested_ = false;  // nothing was read: there is nothing to end
    return {};
  }
  read_requested_ = read_open_ = false;
  return run_statement(db(), sql::kCommit);
}

StoreStatus CursorStore::rollback() {
  if (read_requested_ && !read_open_) {
    read_requested_ = false;
    return {};
  }
  read_requested_ = read_open_ = false;
  return run_statement(db(), sql::kRollback);
}

StoreResult<bool> CursorStore::track_own_fact_cursors(parser::SourceKind source) {
  auto& own = own_fact_keys_[static_cast<std::size_t>(source)];
  if (own) return true;
  auto st = db().prepare(sql::kAnyFactCursorOfSource);
  if (!st) return sqlite_failure(std::move(st).error());
  if (Status s = bind_org_source(*st, org_id_, source); !s)
    return sqlite_failure(std::move(s).error());
  auto row = st->step();
  if (!row) return sqlite_failure(std::move(row).error());
  auto any = *row ? st->column_int64(0) : Result<std::int64_t>(0);
  if (!any) return sqlite_failure(std::move(any).error());
  if (*any != 0) return false;
  own = std::make_unique<FactKeyFilter>();
  return true;
}

StoreResult<bool> CursorStore::sent_fact_hash(parser::SourceKind source,
                                              const api::FactCursorUpdate& update) {
  if (const FactKeyFilter* own = own_fact_keys_[static_cast<std::size_t>(source)].get();
      own && !own->may_contain(update.category, update.fact_identity)) {
    return false;  // no such row can exist: the source was empty and this key never written
  }
  auto st = db().prepare_cached(sql::kSelectFactHash);
  if (!st) return sqlite_failure(std::move(st).error());
  Status s = bind_org_source(**st, org_id_, source);
  if (s) s = (*st)->bind_text(3, update.category);
  if (s) s = (*st)->bind_text(4, update.fact_identity);
  if (!s) return sqlite_failure(std::move(s).error());
  auto row = (*st)->step();
  if (!row) return sqlite_failure(std::move(row).error());
  if (!*row) return false;
  auto stored = (*st)->column_text(0);
  if (!stored) return sqlite_failure(std::move(stored).error());
  return *stored == update.content_hash;
}

}  // namespace wendlow::sync
