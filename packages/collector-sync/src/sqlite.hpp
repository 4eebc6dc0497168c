#pragma once
// A thin RAII layer over the SQLite C API: a connection that owns its prepared-statement cache and
// a statement with bind/step/column calls. Column reads check the stored type strictly: a value of
// another type is an error, never silently converted.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "wendlow/platform/error.hpp"

namespace wendlow::sync::sqlite {

enum class ColumnType : std::uint8_t { Integer, Real, Text, Blob, Null };

std::string_view to_text(ColumnType type);

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are 1-based, as in SQL ("?1").
  Status bind_text(int index, std::string_view value);
  // As bind_text, without a copy of the text, which must then stay as it is until the statement
  // is reset: for the many rows of one write.
  Status bind_text_in_place(int index, std::string_view value);
  Status bind_int64(int index, std::int64_t value);
  Status bind_double(int index, double value);

  // Runs to the next row: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps until done; a row is not expected and fails.
  Status run();
  // Makes the statement ready to run again and clears its parameters.
  void reset();

  // Columns are 0-based. The readers fail when the stored value has another type.
  ColumnType column_type(int column) const;
  Result<std::int64_t> column_int64(int column) const;   // INTEGER only
  Result<double> column_double(int column) const;        // REAL, or INTEGER as the equal float
  Result<std::string> column_text(int column) const;     // TEXT only

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  // `keep` is SQLite's: SQLITE_TRANSIENT copies the text, SQLITE_STATIC does not.
  Status bind_text_as(int index, std::string_view value, void (*keep)(void*));
  Status check_bind(int rc, int index);
  Error type_error(int column, std::string_view expected) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// A statement lent from the connection's cache. Dropping it resets the statement, so no read
// stays open and the next borrower starts clean.
class CachedStatement {
 public:
  explicit CachedStatement(Statement* statement) : statement_(statement) {}
  CachedStatement(CachedStatement&& other) noexcept : statement_(other.statement_) {
    other.statement_ = nullptr;
  }
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  ~CachedStatement() {
    if (statement_ != nullptr) statement_->reset();
  }
  Statement& operator*() const { return *statement_; }
  Statement* operator->() const { return statement_; }

 private:
  Statement* statement_;
};

class Database {
 public:
  // Opens `path` with the given SQLITE_OPEN_* flags. The connection is closed again when the open
  // fails.
  static Result<Database> open(const std::string& path, int flags);

  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;
  ~Database();

  Status enable_extended_result_codes();
  Status set_busy_timeout(int milliseconds);

  // Runs every statement of `sql` in order, stopping at the first failure.
  Status execute_batch(std::string_view sql);
  // A fresh statement, finalized when dropped.
  Result<Statement> prepare(std::string_view sql);
  // The cached statement for `sql`, prepared on first use and kept until the connection closes.
  Result<CachedStatement> prepare_cached(std::string_view sql);

  sqlite3* handle() const { return db_.get(); }

 private:
  struct Closer {
    // close_v2 waits for statements still alive (for example during a move-assignment).
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  explicit Database(sqlite3* db) : db_(db) {}
  Result<Statement> prepare_one(std::string_view sql, std::string_view* tail);

  // Declared after the connection so the cached statements are finalized before it closes.
  std::unique_ptr<sqlite3, Closer> db_;
  std::unordered_map<std::string, Statement> cache_;
};

// The error of the connection's last failed call, with its (extended) result code.
Error last_error(sqlite3* db, int rc);

}  // namespace wendlow::sync::sqlite
