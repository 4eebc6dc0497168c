#include "sqlite.hpp"

#include <climits>
#include <utility>

namespace wendlow::sync::sqlite {

std::string_view to_text(ColumnType type) {
  switch (type) {
    case ColumnType::Integer: return "INTEGER";
    case ColumnType::Real: return "REAL";
    case ColumnType::Text: return "TEXT";
    case ColumnType::Blob: return "BLOB";
    case ColumnType::Null: return "NULL";
  }
  return "";
}

Error last_error(sqlite3* db, int rc) {
  std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  text += " (code ";
  text += std::to_string(rc);
  text += ')';
  return Error(std::move(text));
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Status Statement::check_bind(int rc, int index) {
  if (rc == SQLITE_OK) return {};
  return last_error(db_, rc).context("bind parameter ?" + std::to_string(index));
}

Status Statement::bind_text_as(int index, std::string_view value, void (*keep)(void*)) {
  // A null pointer would bind NULL; an empty text must stay an empty TEXT value.
  const char* data = value.data() != nullptr ? value.data() : "";
  return check_bind(sqlite3_bind_text64(stmt_, index, data, value.size(), keep, SQLITE_UTF8),
                    index);
}

Status Statement::bind_text(int index, std::string_view value) {
  return bind_text_as(index, value, SQLITE_TRANSIENT);
}

Status Statement::bind_text_in_place(int index, std::string_view value) {
  return bind_text_as(index, value, SQLITE_STATIC);
}

Status Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value), index);
}

Status Statement::bind_double(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value), index);
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return last_error(db_, rc).context("step statement");
}

Status Statement::run() {
  auto row = step();
  if (!row) return std::move(row).error();
  if (*row) return Error("statement returned a row where none was expected");
  return {};
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Real;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

Error Statement::type_error(int column, std::string_view expected) const {
  std::string text = "column ";
  text += std::to_string(column);
  text += " (";
  const char* name = sqlite3_column_name(stmt_, column);
  text += name != nullptr ? name : "?";
  text += ") holds ";
  text += to_text(column_type(column));
  text += ", expected ";
  text += expected;
  return Error(std::move(text));
}

Result<std::int64_t> Statement::column_int64(int column) const {
  if (column_type(column) != ColumnType::Integer) return type_error(column, "INTEGER");
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<double> Statement::column_double(int column) const {
  switch (column_type(column)) {
    case ColumnType::Real: return sqlite3_column_double(stmt_, column);
    case ColumnType::Integer:
      return static_cast<double>(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column)));
    default: return type_error(column, "REAL or INTEGER");
  }
}

Result<std::string> Statement::column_text(int column) const {
  if (column_type(column) != ColumnType::Text) return type_error(column, "TEXT");
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr) {
    // A TEXT value of length 0 may come back as a null pointer; anything else is out of memory.
    if (sqlite3_errcode(db_) == SQLITE_NOMEM) return last_error(db_, SQLITE_NOMEM);
    return std::string();
  }
  return std::string(data, static_cast<std::size_t>(size));
}

// ---- Database ----

namespace {

// SQLite's memory statistics take one lock, shared by every connection of the process, on each of
// its allocations, and the cursor writer allocates for every row; nothing here reads them. The
// setting takes only before the library's first use in the process (later it is refused, which
// changes nothing).
void configure_library_once() {
  static const bool configured = [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

}  // namespace

Result<Database> Database::open(const std::string& path, int flags) {
  configure_library_once();
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Database db(raw);  // owns the handle from here on, also when the open failed
  if (rc != SQLITE_OK) return last_error(raw, rc).context("open database");
  return db;
}

Database::~Database() {
  // The cached statements must be finalized before the connection closes.
  cache_.clear();
}

Status Database::enable_extended_result_codes() {
  const int rc = sqlite3_extended_result_codes(db_.get(), 1);
  if (rc != SQLITE_OK) return last_error(db_.get(), rc).context("enable extended result codes");
  return {};
}

Status Database::set_busy_timeout(int milliseconds) {
  const int rc = sqlite3_busy_timeout(db_.get(), milliseconds);
  if (rc != SQLITE_OK) return last_error(db_.get(), rc).context("set busy timeout");
  return {};
}

Result<Statement> Database::prepare_one(std::string_view sql, std::string_view* tail) {
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return Error("statement text too long");
  sqlite3_stmt* stmt = nullptr;
  const char* end = nullptr;
  const int rc =
      sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, &end);
  Statement statement(db_.get(), stmt);
  if (rc != SQLITE_OK) return last_error(db_.get(), rc).context("prepare statement");
  if (tail != nullptr) *tail = sql.substr(static_cast<std::size_t>(end - sql.data()));
  return statement;
}

Status Database::execute_batch(std::string_view sql) {
  while (!sql.empty()) {
    std::string_view tail;
    auto statement = prepare_one(sql, &tail);
    if (!statement) return std::move(statement).error();
    sql = tail;
    if (statement->stmt_ == nullptr) continue;  // only white space or a comment
    for (;;) {
      auto row = statement->step();
      if (!row) return std::move(row).error();
      if (!*row) break;  // pragmas answer with a row; it is not needed
    }
  }
  return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
  auto statement = prepare_one(sql, nullptr);
  if (statement && statement->stmt_ == nullptr) return Error("statement text holds no statement");
  return statement;
}

Result<CachedStatement> Database::prepare_cached(std::string_view sql) {
  auto found = cache_.find(std::string(sql));
  if (found == cache_.end()) {
    auto statement = prepare(sql);
    if (!statement) return std::move(statement).error();
    found = cache_.emplace(std::string(sql), std::move(statement).value()).first;
  }
  found->second.reset();
  return CachedStatement(&found->second);
}

}  // namespace wendlow::sync::sqlite
