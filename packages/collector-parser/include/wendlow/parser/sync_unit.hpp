#pragma once
// One unit of parser input: the decoded records of one transcript, the identity of its session and
// repository, and the cursor that describes the transcript as it was read.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wendlow/parser/json.hpp"

namespace wendlow::parser {

enum class SourceKind : std::uint8_t { Claude = 0, Codex = 1, Cursor = 2 };

// "claude", "codex" or "cursor".
std::string_view to_text(SourceKind kind);
std::optional<SourceKind> source_kind_from_text(std::string_view text);

struct FileCursor {
  std::string file_path;          // the path as listed
  std::string content_hash_head;  // head hash of the text that was read
  double mtime_ms = 0.0;          // the listed last-write time
  std::uint64_t byte_offset = 0;  // the listed size
  bool operator==(const FileCursor&) const = default;
};

struct ComposerCursor {
  std::string composer_id;
  std::int64_t bubble_count = 0;
  std::int64_t max_created_at = 0;
  bool operator==(const ComposerCursor&) const = default;
};

using UnitCursor = std::variant<FileCursor, ComposerCursor>;

struct SyncUnit {
  SyncUnit() = default;
  SyncUnit(const SyncUnit&) = default;
  SyncUnit(SyncUnit&&) = default;
  // Not assignable: a member-wise assignment would replace `record_storage` before `records`,
  // releasing the arena while the records it replaces still live in it.
  SyncUnit& operator=(const SyncUnit&) = delete;
  SyncUnit& operator=(SyncUnit&&) = delete;
  ~SyncUnit() = default;

  std::optional<std::int64_t> vendor_started_at;
  std::string vendor_session_id;
  std::string agent_id;
  std::string normalized_git_remote;
  std::string repo_path_fallback;
  std::string git_branch;
  std::string git_head_sha;
  std::string cwd;
  std::int64_t agent_depth = 0;
  // The arena the records are allocated from when they do not hold it themselves (none when they
  // do): it lives as long as the unit, and is destroyed after the records.
  std::shared_ptr<const void> record_storage;
  std::vector<Record> records;
  UnitCursor cursor;
};

}  // namespace wendlow::parser
