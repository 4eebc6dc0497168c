#pragma once
// Unit preparation: one changed transcript file becomes one SyncUnit. The whole file is read and
// split into JSON records (a line that is not valid UTF-8 is skipped); the Claude Code or Codex
// session metadata is read; git is asked about the session's working directory (unless a Codex
// record already names the repository); and the session and repository identity and the file cursor
// are filled in.
//
// The readers below are pure; the file read and the git lookup come in through `UnitIo`, so tests
// can replace them.

#include <boost/json/storage_ptr.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wendlow/parser/json.hpp"
#include "wendlow/parser/sync_unit.hpp"
#include "wendlow/sync/discovery.hpp"
#include "wendlow/sync/git.hpp"

namespace wendlow::sync {

// What the session-metadata readers find in a transcript's records.
struct SessionMeta {
  std::optional<std::int64_t> vendor_started_at;
  std::string session_id;  // empty when absent
  std::string agent_id;    // empty when absent
  std::optional<std::string> cwd;
  std::optional<std::string> git_branch;
  // Codex only: the repository as the session record states it, and its head commit.
  std::optional<GitInfo> git;
  std::optional<std::string> commit_hash;
  bool operator==(const SessionMeta&) const = default;
};

// The unit's session and repository fields, `vendor_started_at` to `agent_depth` of SyncUnit.
struct RepoIdentity {
  std::optional<std::int64_t> vendor_started_at;
  std::string vendor_session_id;
  std::string agent_id;
  std::string normalized_git_remote;
  std::string repo_path_fallback;
  std::string git_branch;
  std::string git_head_sha;
  std::string cwd;
  std::int64_t agent_depth = 0;
  bool operator==(const RepoIdentity&) const = default;
};

// The outside world of a preparation.
struct UnitIo {
  // The file's bytes; none when it cannot be opened or read.
  std::function<std::optional<std::string>(const std::string& path)> read_file;
  // The git answer for a working directory; none when there is none.
  std::function<std::optional<GitInfo>(const std::string& dir)> git_info;
};

// The real file system, and git through the cycle's cache.
UnitIo system_unit_io(GitInfoCache& cache);

// The outcome of a preparation whose file could not be opened or read. No unit is made and the
// file's cursor stays as it was, so a later cycle selects the file again.
struct Unreadable {
  bool operator==(const Unreadable&) const = default;
};
using PreparedUnit = std::variant<parser::SyncUnit, Unreadable>;

// An arena for a unit's records and what keeps it: the records point at it without holding it,
// so that making one touches no reference count and destroying them walks nothing; the unit holds
// `owner` (SyncUnit::record_storage) and drops it after the records.
struct RecordStorage {
  boost::json::storage_ptr storage;
  std::shared_ptr<const void> owner;
};

// Memory for the decoded records of one transcript at a time, owned by one preparation worker.
// Each unit's records get an arena of their own, released in one piece when the last record is
// gone. Its first block is 512 KB of pages kept from one unit to the next, so the records of most
// small transcripts (about a third of a byte per byte of text) cost no fresh pages at all; a larger
// transcript's further blocks come straight from the system and go back to it with the unit. The
// kept block stays resident for the whole cycle, one per worker, so it is no larger than that.
class RecordArena {
 public:
  static constexpr std::size_t kKeptBytes = 512u << 10;
  explicit RecordArena(std::size_t kept_bytes = kKeptBytes);
  // Storage for the next unit's records. The kept block serves when the previous unit's records are
  // all gone; otherwise the arena starts without it.
  RecordStorage next();

  struct Kept;

 private:
  std::shared_ptr<Kept> kept_;
};

// A preparation worker's reusable buffers: the records' arena and the read buffers.
struct PreparationScratch {
  RecordArena arena;
  std::string chunk;  // one read of the file
  std::string line;   // a line that spans reads
};

// Prepares the unit of one listed transcript. The cursor carries the listed path, time and size,
// and the head hash of the text actually read. Safe to run for several files at once when they
// share one cache. The file is read in pieces and decoded line by line, so its whole text is never
// held; `scratch` (one per thread) keeps the buffers from one unit to the next. A very large file's
// lines are decoded on a few threads of its own (kSharedDecodeThreads, for a file of at least
// kSharedDecodeBytes), each piece into an arena of its own.
inline constexpr std::uint64_t kSharedDecodeBytes = 16ull << 20;
inline constexpr std::size_t kSharedDecodeThreads = 4;
PreparedUnit prepare_unit(const TranscriptFile& file, parser::SourceKind source,
                          GitInfoCache& cache);
PreparedUnit prepare_unit(const TranscriptFile& file, parser::SourceKind source,
                          GitInfoCache& cache, PreparationScratch& scratch);
PreparedUnit prepare_unit(const TranscriptFile& file, parser::SourceKind source, const UnitIo& io);

// The whole content of a file; none when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::string& path);

// One record per line that decodes as exactly one JSON value, in line order. Lines end at a line
// feed (a carriage return before it is dropped); blank lines, lines that are not valid UTF-8 and
// undecodable lines are skipped. With a shape, what it names is left out (json.hpp).
std::vector<parser::Record> parse_jsonl_records(std::string_view text);
std::vector<parser::Record> parse_jsonl_records(std::string_view text,
                                                const boost::json::storage_ptr& storage,
                                                const parser::RecordShape& shape = {});

// The earliest top-level "timestamp" of the records that parses; none when no record has one.
std::optional<std::int64_t> record_times(const std::vector<parser::Record>& records);

// Claude Code: each of "sessionId", "agentId", "cwd", "gitBranch" from the first record where it
// is a non-blank string (trimmed); the start time is the earliest record time.
SessionMeta read_claude_session_meta(const std::vector<parser::Record>& records);

// Codex: the payload of the first "session_meta" record: "id", "cwd", "timestamp" and its "git"
// object ("repository_url", "branch", "commit_hash"); `git` is present when the record names a
// repository URL or a branch.
SessionMeta read_codex_session_meta(const std::vector<parser::Record>& records);

// The identity fields from the metadata, the transcript path (a "subagents" folder makes a
// subagent transcript), the git answer and the head-commit text.
RepoIdentity resolve_repo_identity(const SessionMeta& meta, std::string_view path,
                                   const std::optional<GitInfo>& git, std::string_view head);

}  // namespace wendlow::sync
