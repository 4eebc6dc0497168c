#pragma once
// What the sqlite3 shell prints for a command on a database: its ".schema" (every stored CREATE
// text, in the order of creation, each ended by ";") or the rows of a statement (values joined by
// "|", a NULL as nothing). On Linux the shell itself runs; Windows has no sqlite3 shell at hand,
// so there the same listing is made on a connection of this process.

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "wendlow/platform/utf8.hpp"

namespace wendlow::sync::test_support {

inline std::string sqlite3_shell(const std::filesystem::path& db, const std::string& command) {
#ifdef _WIN32
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(platform::path_to_utf8(db).c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(raw);
    return "<open failed>";
  }
  const bool schema = command == ".schema";
  const std::string sql =
      schema ? "SELECT sql FROM sqlite_schema WHERE sql IS NOT NULL ORDER BY rowid" : command;
  struct Listing {
    bool schema;
    std::string out;
  } listing{schema, ""};
  char* message = nullptr;
  const int rc = sqlite3_exec(
      raw, sql.c_str(),
      [](void* context, int columns, char** values, char**) {
        auto& l = *static_cast<Listing*>(context);
        for (int i = 0; i < columns; ++i) {
          if (i > 0) l.out += '|';
          if (values[i] != nullptr) l.out += values[i];
        }
        l.out += l.schema ? ";\n" : "\n";
        return 0;
      },
      &listing, &message);
  if (rc != SQLITE_OK) listing.out += std::string("Error: ") + (message ? message : "") + "\n";
  sqlite3_free(message);
  sqlite3_close(raw);
  return listing.out;
#else
  const std::string line = "sqlite3 '" + db.string() + "' '" + command + "' 2>&1";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return "<popen failed>";
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
#endif
}

}  // namespace wendlow::sync::test_support
