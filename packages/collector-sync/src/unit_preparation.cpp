#include "wendlow/sync/unit_preparation.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/json/monotonic_resource.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "wendlow/parser/parse.hpp"
#include "wendlow/parser/timestamp.hpp"
#include "wendlow/platform/files.hpp"
#include "wendlow/platform/memory.hpp"
#include "wendlow/platform/side_by_side.hpp"
#include "wendlow/platform/utf8.hpp"
#include "wendlow/sync/git_remote.hpp"

namespace wendlow::sync {

struct RecordArena::Kept {
  explicit Kept(std::size_t n) : size(n) {}
  ~Kept() { platform::free_pages(bytes, size); }
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  void* bytes = nullptr;  // taken on first use
  std::size_t size;
  std::atomic<bool> in_use{false};
};

namespace {

// Blocks straight from the system: a large unit's records leave nothing behind in the heap.
class PageResource final : public boost::json::memory_resource {
  void* do_allocate(std::size_t n, std::size_t align) override {
    void* p = align <= 4096 ? platform::allocate_pages(n) : nullptr;
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  void do_deallocate(void* p, std::size_t n, std::size_t) override { platform::free_pages(p, n); }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
};

boost::json::storage_ptr page_storage() {
  static PageResource pages;
  return boost::json::storage_ptr(&pages);
}

// One unit's records: the kept block first, then blocks of pages. Nothing is freed before the
// whole arena goes, with the last record.
class UnitArena final : public boost::json::memory_resource {
 public:
  explicit UnitArena(std::shared_ptr<RecordArena::Kept> kept)
      : kept_(std::move(kept)),
        records_(static_cast<unsigned char*>(kept_->bytes), kept_->size, page_storage()) {}
  ~UnitArena() override {
    records_.release();
    kept_->in_use = false;
  }

 private:
  void* do_allocate(std::size_t n, std::size_t align) override {
    return records_.allocate(n, align);
  }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

  std::shared_ptr<RecordArena::Kept> kept_;
  boost::json::monotonic_resource records_;
};

}  // namespace
}  // namespace wendlow::sync

// Records in a unit arena are released with it: destroying them needs no walk.
template <>
struct boost::json::is_deallocate_trivial<wendlow::sync::UnitArena> : std::true_type {};

namespace wendlow::sync {

RecordArena::RecordArena(std::size_t kept_bytes) : kept_(std::make_shared<Kept>(kept_bytes)) {}

namespace {

// A storage that does not hold `resource`: it knows the resource's type, and so whether
// deallocation is trivial, which lets Boost.JSON skip destroying the records one by one.
template <typename Resource>
RecordStorage unowned(std::shared_ptr<Resource> resource) {
  boost::json::storage_ptr storage(resource.get());
  return RecordStorage{std::move(storage), std::move(resource)};
}

}  // namespace

RecordStorage RecordArena::next() {
  if (kept_->size > 0 && !kept_->in_use.exchange(true)) {
    if (kept_->bytes == nullptr) kept_->bytes = platform::allocate_pages(kept_->size);
    if (kept_->bytes != nullptr) return unowned(std::make_shared<UnitArena>(kept_));
    kept_->in_use = false;
  }
  return unowned(std::make_shared<boost::json::monotonic_resource>());
}

namespace {

using parser::Record;

// The trimmed text of `key` when it is a string with something besides white space.
template <typename Holder>
std::optional<std::string> non_blank_text(const Holder& holder, std::string_view key) {
  const auto text = parser::text_member(holder, key);
  if (!text) return std::nullopt;
  const std::string_view trimmed = platform::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The first record, in line order, that gives a non-blank text for `key`.
std::optional<std::string> first_non_blank(const std::vector<Record>& records,
                                           std::string_view key) {
  for (const auto& record : records) {
    if (auto text = non_blank_text(record, key)) return text;
  }
  return std::nullopt;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool has_subagents_component(std::string_view path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_separator(path[i])) {
      if (path.substr(start, i - start) == "subagents") return true;
      start = i + 1;
    }
  }
  return false;
}

// The last folder name of a path; trailing separators are ignored.
std::string last_component(std::string_view path) {
  while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
  const auto sep = path.find_last_of("/\\");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A file opened for reading without the stream's buffer: the reads go straight into ours.
File open_unbuffered(const std::string& path) {
  File file(platform::open_file_for_reading(path));
  if (file) std::setvbuf(file.get(), nullptr, _IONBF, 0);
  return file;
}

}  // namespace

UnitIo system_unit_io(GitInfoCache& cache) {
  return UnitIo{
      read_whole_file,
      [&cache](const std::string& dir) { return read_git_info(cache, dir); },
  };
}

std::optional<std::string> read_whole_file(const std::string& path) {
  const File file = open_unbuffered(path);
  if (!file) return std::nullopt;
  // Sized from the file up front (one byte more, so reaching the end needs no growth): large
  // transcripts are read without doubling copies; a file that grew meanwhile is still read whole.
  std::error_code ec;
  const auto size_hint = std::filesystem::file_size(path, ec);
  std::string bytes(ec ? 65536 : static_cast<std::size_t>(size_hint) + 1, '\0');
  std::size_t length = 0;
  for (;;) {
    if (length == bytes.size()) bytes.resize(bytes.size() * 2);
    const std::size_t n = std::fread(bytes.data() + length, 1, bytes.size() - length, file.get());
    length += n;
    if (n == 0) break;
  }
  // A read error (a folder, an I/O failure) must not pass for a short file.
  if (std::ferror(file.get())) return std::nullopt;
  bytes.resize(length);
  return bytes;
}

namespace {

// The records of one transcript's lines, in line order.
class JsonlRecords {
 public:
  JsonlRecords(std::vector<Record>& out, boost::json::storage_ptr storage,
               const parser::RecordShape& shape = {})
      : out_(out), storage_(std::move(storage)), decoder_(shape) {}

  // One line, without its line feed.
  void line(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A line that is not valid UTF-8 is skipped like one that is not JSON (the decoder refuses
    // both): one bad byte must not cost the rest of the transcript.
    if (platform::trim_white_space(line).empty()) return;
    if (auto record = decoder_.decode(line, storage_)) out_.push_back(std::move(*record));
  }

  // Every line of a text; the last one needs no line feed.
  void text(std::string_view text) {
    while (!text.empty()) {
      const auto end = text.find('\n');
      line(text.substr(0, end));
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
  }

 private:
  std::vector<Record>& out_;
  boost::json::storage_ptr storage_;
  parser::RecordDecoder decoder_;
};

// Each worker keeps one buffer of this size; a larger one reads no faster.
constexpr std::size_t kReadChunkBytes = 256u << 10;
// A line buffer grown beyond this by one very long line is not kept for the next unit.
constexpr std::size_t kKeptLineBytes = 8u << 20;

// Reads a file in pieces into `records`, line by line, and its first kHeadReadBytes bytes into
// `head`. False when it cannot be opened or read. Like a whole-file read, a file that grows
// meanwhile is read to its end.
bool read_jsonl_file(const std::string& path, PreparationScratch& scratch, JsonlRecords& records,
                     std::string& head) {
  const File file = open_unbuffered(path);
  if (!file) return false;
  if (scratch.chunk.size() != kReadChunkBytes) scratch.chunk.assign(kReadChunkBytes, '\0');
  std::string& carry = scratch.line;  // the start of a line that the last read cut
  carry.clear();
  for (;;) {
    const std::size_t n = std::fread(scratch.chunk.data(), 1, scratch.chunk.size(), file.get());
    if (n == 0) break;
    std::string_view data(scratch.chunk.data(), n);
    if (head.size() < kHeadReadBytes) head.append(data.substr(0, kHeadReadBytes - head.size()));
    if (!carry.empty()) {
      const auto end = data.find('\n');
      carry.append(data.substr(0, end));
      if (end == std::string_view::npos) continue;
      records.line(carry);
      carry.clear();
      data.remove_prefix(end + 1);
    }
    for (auto end = data.find('\n'); end != std::string_view::npos; end = data.find('\n')) {
      records.line(data.substr(0, end));
      data.remove_prefix(end + 1);
    }
    carry.assign(data);
  }
  const bool failed = std::ferror(file.get()) != 0;
  if (!failed && !carry.empty()) records.line(carry);
  carry.clear();
  if (carry.capacity() > kKeptLineBytes) std::string().swap(carry);
  // A read error (a folder, an I/O failure) must not pass for a short file.
  return !failed;
}

// A transcript at least this large has its lines decoded on several threads: alone, one such file
// would take the whole cycle's time on one core while the others wait. Its window is read whole and
// then cut into one piece per thread; a few megabytes keep the threads as busy as a larger window
// does, and two such files are decoded at once.
constexpr std::size_t kDecodeWindowBytes = 2u << 20;
// Room for the line a window cut besides the next window's bytes; only a longer one grows it.
constexpr std::size_t kDecodeCarryBytes = 1u << 20;
constexpr std::size_t kDecodeThreads = kSharedDecodeThreads;

// The start of the first line at or after `at`, or the end.
std::size_t next_line_start(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  const auto end = text.find('\n', at);
  return end == std::string_view::npos ? text.size() : end + 1;
}

// Reads a large file window by window: each window's whole lines are cut into pieces at line ends,
// the pieces' records decoded side by side, each thread into an arena of its own, and joined in
// line order. The same lines give the same records as read_jsonl_file.
bool read_jsonl_file_shared(const std::string& path, parser::SourceKind source,
                            std::vector<Record>& records, std::shared_ptr<const void>& owner,
                            std::string& head) {
  const File file = open_unbuffered(path);
  if (!file) return false;
  auto resources = std::make_shared<
      std::array<std::optional<boost::json::monotonic_resource>, kDecodeThreads>>();
  std::array<boost::json::storage_ptr, kDecodeThreads> arenas;
  for (std::size_t i = 0; i < kDecodeThreads; ++i) {
    arenas[i] =
        boost::json::storage_ptr(&(*resources)[i].emplace(std::size_t{2} << 20, page_storage()));
  }
  owner = std::move(resources);
  const parser::RecordShape shape = parser::record_shape(source);
  // The line a window cut, then the next window's bytes. Not a string: one would be cleared
  // before every read.
  std::unique_ptr<char[]> window;
  std::size_t window_size = 0, window_capacity = 0;
  std::array<std::vector<Record>, kDecodeThreads> pieces;
  std::string_view text;
  std::array<std::size_t, kDecodeThreads + 1> cuts{};
  platform::RoundCrew crew(kDecodeThreads, [&](std::size_t i) {
    JsonlRecords(pieces[i], arenas[i], shape).text(text.substr(cuts[i], cuts[i + 1] - cuts[i]));
  });
  bool failed = false;
  for (bool end = false; !end;) {
    const std::size_t kept = window_size;
    if (window_capacity < kept + kDecodeWindowBytes) {
      window_capacity = window_capacity == 0
                            ? kDecodeWindowBytes + kDecodeCarryBytes
                            : std::max(kept + kDecodeWindowBytes, 2 * window_capacity);
      std::unique_ptr<char[]> larger(new char[window_capacity]);
      if (kept > 0) std::memcpy(larger.get(), window.get(), kept);
      window = std::move(larger);
    }
    const std::size_t n = std::fread(window.get() + kept, 1, kDecodeWindowBytes, file.get());
    window_size = kept + n;
    if (head.size() < kHeadReadBytes) {
      head.append(std::string_view(window.get() + kept, std::min(n, kHeadReadBytes - head.size())));
    }
    end = n == 0;
    if (end) failed = std::ferror(file.get()) != 0;
    if (failed) break;
    text = std::string_view(window.get(), window_size);
    if (!end) {
      const auto last = text.rfind('\n');
      if (last == std::string_view::npos) continue;  // one line longer than the window so far
      text = text.substr(0, last + 1);
    }
    for (std::size_t i = 1; i < kDecodeThreads; ++i) {
      cuts[i] = std::max(cuts[i - 1], next_line_start(text, text.size() * i / kDecodeThreads));
    }
    cuts[kDecodeThreads] = text.size();
    crew.run();
    for (auto& piece : pieces) {
      records.insert(records.end(), std::make_move_iterator(piece.begin()),
                     std::make_move_iterator(piece.end()));
      piece.clear();
    }
    // What is left is the start of a line the window cut.
    window_size -= text.size();
    std::memmove(window.get(), window.get() + text.size(), window_size);
  }
  return !failed;
}

}  // namespace

std::vector<Record> parse_jsonl_records(std::string_view text) {
  // One arena for all records of the transcript: they live and die together with the unit.
  return parse_jsonl_records(text,
                             boost::json::make_shared_resource<boost::json::monotonic_resource>());
}

std::vector<Record> parse_jsonl_records(std::string_view text,
                                        const boost::json::storage_ptr& storage,
                                        const parser::RecordShape& shape) {
  std::vector<Record> records;
  JsonlRecords(records, storage, shape).text(text);
  return records;
}

std::optional<std::int64_t> record_times(const std::vector<Record>& records) {
  std::optional<std::int64_t> earliest;
  for (const auto& record : records) {
    const auto text = parser::text_member(record, "timestamp");
    if (!text) continue;
    const auto ms = parser::parse_timestamp_ms(*text);
    if (ms && (!earliest || *ms < *earliest)) earliest = ms;
  }
  return earliest;
}

SessionMeta read_claude_session_meta(const std::vector<Record>& records) {
  SessionMeta meta;
  meta.session_id = first_non_blank(records, "sessionId").value_or("");
  meta.agent_id = first_non_blank(records, "agentId").value_or("");
  meta.cwd = first_non_blank(records, "cwd");
  meta.git_branch = first_non_blank(records, "gitBranch");
  meta.vendor_started_at = record_times(records);
  return meta;
}

SessionMeta read_codex_session_meta(const std::vector<Record>& records) {
  SessionMeta meta;
  const Record* payload = nullptr;
  for (const auto& record : records) {
    if (parser::text_member(record, "type") == "session_meta") {
      payload = parser::member(record, "payload");
      break;
    }
  }
  if (payload == nullptr || !payload->is_object()) {
    meta.vendor_started_at = record_times(records);
    return meta;
  }

  std::optional<std::string> repository_url;
  std::optional<std::string> branch;
  if (const auto* git = parser::object_member(*payload, "git")) {
    repository_url = non_blank_text(*git, "repository_url");
    branch = non_blank_text(*git, "branch");
    meta.commit_hash = non_blank_text(*git, "commit_hash");
  }
  meta.cwd = non_blank_text(*payload, "cwd");
  if (const auto id = parser::text_member(*payload, "id")) {
    meta.session_id = std::string(platform::trim_white_space(*id));
  }
  const auto started = parser::text_member(*payload, "timestamp");
  meta.vendor_started_at = started ? parser::parse_timestamp_ms(*started) : std::nullopt;
  if (!meta.vendor_started_at) meta.vendor_started_at = record_times(records);
  if (repository_url || branch) {
    meta.git = GitInfo{meta.cwd.value_or(""), repository_url, branch};
  }
  meta.git_branch = std::move(branch);
  return meta;
}

RepoIdentity resolve_repo_identity(const SessionMeta& meta, std::string_view path,
                                   const std::optional<GitInfo>& git, std::string_view head) {
  RepoIdentity id;
  id.vendor_started_at = meta.vendor_started_at;
  id.vendor_session_id = meta.session_id;
  id.agent_depth = has_subagents_component(path) ? 1 : 0;
  if (id.agent_depth == 1) id.agent_id = meta.agent_id;
  if (git && git->remote_url) id.normalized_git_remote = normalize_git_remote(*git->remote_url);
  if (git && git->branch) {
    id.git_branch = *git->branch;
  } else if (meta.git_branch) {
    id.git_branch = *meta.git_branch;
  }
  id.git_head_sha = std::string(head);
  if (git) id.cwd = git->toplevel;
  if (git && !git->toplevel.empty()) {
    id.repo_path_fallback = last_component(git->toplevel);
  } else if (meta.cwd) {
    id.repo_path_fallback = last_component(*meta.cwd);
  }
  return id;
}

namespace {

// The unit of a transcript's records. The head hash is the one the change check computes from the
// file, also when a byte is invalid.
PreparedUnit make_unit(const TranscriptFile& file, parser::SourceKind source,
                       std::vector<Record> records, std::shared_ptr<const void> record_storage,
                       std::string content_hash_head,
                       const std::function<std::optional<GitInfo>(const std::string&)>& git_info) {
  const bool codex = source == parser::SourceKind::Codex;
  SessionMeta meta = codex ? read_codex_session_meta(records) : read_claude_session_meta(records);

  std::optional<GitInfo> git;
  if (codex && meta.git) {
    git = meta.git;  // the session record already names the repository: no git command
  } else if (meta.cwd) {
    git = git_info(*meta.cwd);
  }
  const std::string head = codex ? meta.commit_hash.value_or("") : std::string();

  RepoIdentity id = resolve_repo_identity(meta, file.path, git, head);
  parser::SyncUnit unit;
  unit.vendor_started_at = id.vendor_started_at;
  unit.vendor_session_id = std::move(id.vendor_session_id);
  unit.agent_id = std::move(id.agent_id);
  unit.normalized_git_remote = std::move(id.normalized_git_remote);
  unit.repo_path_fallback = std::move(id.repo_path_fallback);
  unit.git_branch = std::move(id.git_branch);
  unit.git_head_sha = std::move(id.git_head_sha);
  unit.cwd = std::move(id.cwd);
  unit.agent_depth = id.agent_depth;
  unit.record_storage = std::move(record_storage);
  unit.records = std::move(records);
  unit.cursor =
      parser::FileCursor{file.path, std::move(content_hash_head), file.mtime_ms, file.size};
  return unit;
}

}  // namespace

PreparedUnit prepare_unit(const TranscriptFile& file, parser::SourceKind source,
                          GitInfoCache& cache) {
  PreparationScratch scratch{RecordArena(0), {}, {}};  // one file: nothing worth keeping
  return prepare_unit(file, source, cache, scratch);
}

PreparedUnit prepare_unit(const TranscriptFile& file, parser::SourceKind source,
                          GitInfoCache& cache, PreparationScratch& scratch) {
  // The records go before their arena whichever way this ends.
  std::shared_ptr<const void> storage;
  std::vector<Record> records;
  std::string head;
  if (file.size >= kSharedDecodeBytes) {
    if (!read_jsonl_file_shared(file.path, source, records, storage, head)) return Unreadable{};
  } else {
    RecordStorage arena = scratch.arena.next();
    storage = std::move(arena.owner);
    JsonlRecords lines(records, std::move(arena.storage), parser::record_shape(source));
    if (!read_jsonl_file(file.path, scratch, lines, head)) return Unreadable{};
  }
  return make_unit(file, source, std::move(records), std::move(storage), file_head_hash(head),
                   [&cache](const std::string& dir) { return read_git_info(cache, dir); });
}

PreparedUnit prepare_unit(const TranscriptFile& file, parser::SourceKind source, const UnitIo& io) {
  std::optional<std::string> text = io.read_file(file.path);
  if (!text) return Unreadable{};
  std::vector<Record> records = parse_jsonl_records(
      *text, boost::json::make_shared_resource<boost::json::monotonic_resource>(),
      parser::record_shape(source));
  std::string content_hash_head = file_head_hash(*text);
  // The records hold everything the unit needs from the text; release it before git runs.
  text.reset();
  return make_unit(file, source, std::move(records), nullptr, std::move(content_hash_head),
                   io.git_info);
}

}  // namespace wendlow::sync
