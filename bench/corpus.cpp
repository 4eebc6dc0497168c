// The corpus generator of the sync benchmark.

#include "corpus.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "wendlow/parser/json.hpp"
#include "wendlow/platform/json_writer.hpp"
#include "wendlow/platform/process.hpp"

namespace wendlow::bench {

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string iso_time(std::int64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return buf;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Deterministic content

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {  // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  std::size_t range(std::size_t lo, std::size_t hi) { return lo + below(hi - lo + 1); }
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  std::uint64_t state_;
};

const char* const kWords[] = {
    "the",       "parser",     "cursor",     "batch",    "upload",
    "record",    "session",    "file",       "test",     "build",
    "error",     "value",      "function",   "return",   "config",
    "module",    "request",    "response",   "handler",  "thread",
    "queue",     "index",      "table",      "query",    "schema",
    "field",     "option",     "should",     "we",       "can",
    "then",      "after",      "before",     "because",  "while",
    "this",      "that",       "it",         "is",       "not",
    "and",       "or",         "of",         "to",       "in",
    "for",       "with",       "on",         "a",        "update",
    "read",      "write",      "check",      "fix",      "change",
    "add",       "remove",     "rename",     "refactor", "migration",
    "timeout",   "retry",      "cache",      "memory",   "latency",
    "benchmark", "regression", "coverage",   "linter",   "format",
    "compile",   "link",       "header",     "library",  "package",
    "version",   "release",    "branch",     "commit",   "merge",
    "rebase",    "conflict",   "review",     "comment",  "`Result`",
    "`Option`",  "`None`",     "`u64`",      "`async`",  "`&str`",
    "`Vec<T>`",  "\"quoted\"", "path\\to",   "café",     "naïve",
    "façade",    "données",    "Größe",      "構文解析", "テスト",
    "日志",      "→",          "✓",          "—",        "e.g.",
    "i.e.",      "(see",       "above)",     "42",       "3.14",
    "0x1f",      "1024",       "src/lib.rs", "tests/",   "CMakeLists.txt",
    "--release", "-j8",        "TODO:",      "NOTE:",
};

const char* const kCodeLines[] = {
    "fn parse_line(text: &str) -> Option<Record> {",
    "    let trimmed = text.trim_end_matches('\\r');",
    "    if trimmed.is_empty() { return None; }",
    "    match serde_json::from_str::<Value>(trimmed) {",
    "        Ok(value) => Some(Record::from(value)),",
    "        Err(err) => { log::debug!(\"skip line: {err}\"); None }",
    "    }",
    "}",
    "",
    "#[cfg(test)]",
    "mod tests {",
    "    use super::*;",
    "    #[test]",
    "    fn empty_lines_are_skipped() {",
    "        assert_eq!(parse_line(\"\"), None);",
    "    }",
    "}",
    "export async function fetchBatch(url: string, body: Uint8Array): Promise<Response> {",
    "  const res = await fetch(url, { method: 'POST', body, headers: { 'Content-Encoding': 'gzip' "
    "} });",
    "  if (!res.ok) throw new Error(`upload failed: ${res.status}`);",
    "  return res;",
    "def test_cursor_roundtrip(tmp_path):",
    "    store = CursorStore(tmp_path / \"cursors.sqlite3\")",
    "    store.save(\"claude\", \"/a/b.jsonl\", offset=1024)",
    "    assert store.load(\"claude\", \"/a/b.jsonl\").offset == 1024",
    "std::optional<std::string> read_whole_file(const std::string& path) {",
    "  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), \"rb\"));",
    "\tfor (size_t i = 0; i < n; ++i) total += weights[i] * values[i];",
    "SELECT file_path, byte_offset FROM file_cursors WHERE org_id = ?1 AND source = ?2;",
    "// Keep the cursor behind the last accepted batch so nothing is skipped after a crash.",
    "    \"version\": \"1.4.2\", \"private\": true, \"license\": \"MIT\",",
    "        self.assertEqual(result.status_code, 202)  # accepted — queued for ingest",
};

const char* const kLogLines[] = {
    "   Compiling wendlow-parser v0.1.0 (/work/repo/crates/parser)",
    "    Finished `release` profile [optimized] target(s) in 41.07s",
    "running 212 tests",
    "test cursor::tests::roundtrip ... ok",
    "test batch::tests::first_unit_always_joins ... ok",
    "test result: ok. 212 passed; 0 failed; 3 ignored; 0 measured; finished in 14.02s",
    "[1/48] Building CXX object packages/collector-sync/CMakeFiles/wendlow_sync.dir/src/git.cpp.o",
    "npm WARN deprecated inflight@1.0.6: This module is not supported, and leaks memory.",
    "added 1321 packages, and audited 1322 packages in 18s",
    "On branch main\nYour branch is up to date with 'origin/main'.",
    " M src/parser.rs\n M src/cursor.rs\n?? notes/todo.md",
    " 3 files changed, 57 insertions(+), 12 deletions(-)",
    "src/parser.rs:120:17: warning: unused variable: `count`",
    "2026-12-03T10:15:22.481Z INFO  ingest: batch desktop-1764751 accepted (202) in 84 ms",
    "drwxr-xr-x  5 dev dev  4096 Dec  3 10:12 src",
    "-rw-r--r--  1 dev dev 18231 Dec  3 10:14 Cargo.lock",
    "Le dépôt est à jour; 构建成功.",
};

const char* const kErrorLines[] = {
    "error[E0308]: mismatched types\n  --> src/lib.rs:120:17\n   |\n   = expected `u32`, found "
    "`i64`",
    "bash: cargo-nextest: command not found",
    "cat: src/missing.rs: No such file or directory",
    "Error: ENOENT: no such file or directory, open 'config/local.json'",
    "FAILED tests/test_cursor.py::test_cursor_roundtrip - AssertionError: 512 != 1024",
    "fatal: not a git repository (or any of the parent directories): .git",
    "npm ERR! code ELIFECYCLE\nnpm ERR! errno 1",
    "permission denied: ./scripts/deploy.sh",
};

const char* const kFiles[] = {
    "src/parser.rs",     "src/cursor.rs",          "src/batch.rs",    "src/main.rs",
    "src/lib.rs",        "src/upload/client.rs",   "tests/cursor.rs", "Cargo.toml",
    "README.md",         "web/src/App.tsx",        "web/src/api.ts",  "scripts/release.sh",
    "docs/design.md",    "packages/core/index.ts", "app/models.py",   "app/tests/test_api.py",
    "include/store.hpp", "src/store.cpp",          "CMakeLists.txt",  "config/default.yaml",
};

std::string uuid(Rng& rng) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(36, '-');
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    out[i] = kHex[rng.below(16)];
  }
  return out;
}

std::string hex(Rng& rng, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(n, '0');
  for (auto& c : out) c = kHex[rng.below(16)];
  return out;
}

std::string base64(Rng& rng, std::size_t n) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out(n, 'A');
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t r = rng.next();
    for (std::size_t j = i; j < std::min(n, i + 8); ++j, r >>= 6) out[j] = kAlphabet[r & 63];
  }
  return out;
}

// Prose of about `bytes` bytes: sentences and paragraphs from the word list.
std::string prose(Rng& rng, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + 32);
  bool sentence_start = true;
  while (out.size() < bytes) {
    std::string_view word = rng.pick(kWords);
    if (sentence_start && word[0] >= 'a' && word[0] <= 'z') {
      out += static_cast<char>(word[0] - 'a' + 'A');
      out.append(word.substr(1));
    } else {
      out.append(word);
    }
    sentence_start = false;
    const std::size_t r = rng.below(100);
    if (r < 8) {
      out += ". ";
      sentence_start = true;
    } else if (r < 9) {
      out += ".\n\n";
      sentence_start = true;
    } else if (r < 11) {
      out += ", ";
    } else {
      out += ' ';
    }
  }
  return out;
}

std::string lines_from(Rng& rng, const char* const* lines, std::size_t count, std::size_t bytes,
                       bool numbered) {
  std::string out;
  out.reserve(bytes + 128);
  for (std::size_t n = 1; out.size() < bytes; ++n) {
    if (numbered) {
      char num[16];
      std::snprintf(num, sizeof num, "%6zu\t", n);
      out += num;
    }
    out += lines[rng.below(count)];
    out += '\n';
  }
  return out;
}

std::string code(Rng& rng, std::size_t bytes, bool numbered = false) {
  return lines_from(rng, kCodeLines, std::size(kCodeLines), bytes, numbered);
}

std::string shell_output(Rng& rng, std::size_t bytes) {
  return lines_from(rng, kLogLines, std::size(kLogLines), bytes, false);
}

std::string pr_url(Rng& rng, std::string_view repo) {
  return "https://github.com/acme/" + std::string(repo) + "/pull/" +
         std::to_string(100 + rng.below(4000));
}

// Sizes with a long tail: most short, some long.
std::size_t skewed(Rng& rng, std::size_t lo, std::size_t hi) {
  const double u = rng.unit();
  return lo + static_cast<std::size_t>(static_cast<double>(hi - lo) * u * u * u);
}

// The mean time between two records of a transcript of `bytes` bytes: about 8 s, less in long
// transcripts so that every session spans at most about two days and ends in the past.
constexpr std::int64_t kMaxSessionSpanMs = 2 * 86400000LL;
std::int64_t time_step_ms(std::uint64_t bytes) {
  const auto records = std::max<std::int64_t>(1, static_cast<std::int64_t>(bytes / 2500));
  return std::clamp<std::int64_t>(kMaxSessionSpanMs / records, 1, 8000);
}

class LineFile {
 public:
  explicit LineFile(const fs::path& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (!file_) throw std::runtime_error("cannot create " + path.string());
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  }
  ~LineFile() {
    if (file_) std::fclose(file_);
  }
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;
  void line(const std::string& json) {
    std::fwrite(json.data(), 1, json.size(), file_);
    std::fputc('\n', file_);
    written_ += json.size() + 1;
  }
  std::uint64_t written() const { return written_; }

 private:
  std::FILE* file_;
  std::uint64_t written_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Claude Code transcripts

struct ToolCall {
  std::string id;
  std::string name;
  std::string input_json;   // the "input" object
  std::string result;       // the tool_result content
  std::string tool_result;  // the record-level "toolUseResult" object, or empty
  bool is_error = false;
};

ToolCall claude_tool(Rng& rng, const ClaudeSession& s) {
  ToolCall call;
  call.id = "toolu_" + base64(rng, 24);
  Json j;
  const std::size_t r = rng.below(100);
  const std::string file = s.cwd + "/" + rng.pick(kFiles);
  if (r < 45) {
    static const char* const kCommands[] = {
        "cargo test --all",
        "git status",
        "git diff --stat HEAD~1",
        "rg -n \"parse_line\" src",
        "grep -rn \"TODO\" src | head -20",
        "ls -la src/upload",
        "cat src/parser.rs",
        "sed -n '1,80p' src/cursor.rs",
        "find . -name \"*.rs\" -newer Cargo.lock",
        "npm run build && npm test",
        "python -m pytest app/tests -q",
        "cd web && npx tsc --noEmit",
        "cmake --build build --target wendlow_sync -j8",
        "git log --oneline -n 20",
        "gh pr create --title \"Fix cursor reset\" --body \"Keeps the cursor behind accepted "
        "batches.\"",
        "curl -s -H \"Authorization: Bearer sk-live-4f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c\" "
        "https://api.example.com/v1/items",
        "export DATABASE_URL=postgres://app:hunter2@db.internal:5432/app && make migrate",
    };
    const std::string command = rng.pick(kCommands);
    call.name = "Bash";
    j.begin_object().field("command", command).field("description", prose(rng, 40)).end_object();
    call.is_error = rng.chance(0.12);
    std::string out = command.starts_with("gh pr") ? pr_url(rng, s.repo) + "\n"
                                                   : shell_output(rng, skewed(rng, 80, 16000));
    std::string err = call.is_error ? rng.pick(kErrorLines) : "";
    call.result = call.is_error ? err + "\n" + out : out;
    Json t;
    t.begin_object()
        .field("stdout", out)
        .field("stderr", err)
        .flag("interrupted", rng.chance(0.01))
        .flag("isImage", false);
    if (rng.chance(0.5)) t.field("durationMs", static_cast<std::int64_t>(rng.range(5, 90000)));
    call.tool_result = t.end_object().take();
  } else if (r < 70) {
    call.name = "Read";
    const std::string path = rng.chance(0.05) ? "/home/dev/notes/scratch.md" : file;
    j.begin_object().field("file_path", path).end_object();
    const std::string listing = code(rng, skewed(rng, 400, 48000), true);
    call.result = listing;
    Json t;
    t.begin_object().field("type", "text").key("file").begin_object();
    t.field("filePath", path)
        .field("content", listing)
        .field("numLines", 120)
        .field("startLine", 1);
    t.field("totalLines", 120).end_object();
    call.tool_result = t.end_object().take();
  } else if (r < 85) {
    call.name = rng.chance(0.2) ? "MultiEdit" : "Edit";
    const std::string old_text = code(rng, rng.range(40, 900));
    const std::string new_text = code(rng, rng.range(40, 1200));
    j.begin_object().field("file_path", file).field("old_string", old_text);
    j.field("new_string", new_text).flag("replace_all", false).end_object();
    call.is_error = rng.chance(0.04);
    if (call.is_error) {
      call.result = "File has not been read yet. Read it first before writing to it.";
    } else {
      call.result = "The file " + file +
                    " has been updated. Here's the result of running `cat -n` on a snippet:\n" +
                    code(rng, rng.range(200, 3000), true);
      Json t;
      t.begin_object().field("filePath", file).field("oldString", old_text);
      t.field("newString", new_text);
      if (rng.chance(0.3)) t.field("originalFile", code(rng, skewed(rng, 1000, 60000)));
      call.tool_result = t.flag("userModified", false).end_object().take();
    }
  } else if (r < 93) {
    call.name = "Grep";
    j.begin_object().field("pattern", std::string(rng.pick(kWords))).field("path", s.cwd);
    j.field("output_mode", "content").flag("-n", true).end_object();
    std::string out;
    const std::size_t hits = rng.range(1, 60);
    for (std::size_t i = 0; i < hits; ++i) {
      out += std::string(rng.pick(kFiles)) + ":" + std::to_string(rng.range(1, 900)) + ":" +
             rng.pick(kCodeLines) + "\n";
    }
    call.result = out;
  } else if (r < 97) {
    call.name = "Write";
    j.begin_object().field("file_path", file).field("content", code(rng, rng.range(300, 9000)));
    j.end_object();
    call.result = "File created successfully at: " + file;
  } else if (r < 99) {
    call.name = "Task";
    j.begin_object().field("description", prose(rng, 30)).field("prompt", prose(rng, 1200));
    j.field("subagent_type", "general-purpose").end_object();
    call.result = prose(rng, skewed(rng, 300, 6000));
    Json t;
    t.begin_object().field("status", "completed").field("totalDurationMs", 48213);
    t.field("totalTokens", 31822).field("totalToolUseCount", 14).end_object();
    call.tool_result = t.take();
  } else {
    call.name = "TodoWrite";
    j.begin_object().key("todos").begin_array();
    for (int i = 0; i < 4; ++i) {
      j.begin_object().field("content", prose(rng, 50)).field("status", "pending");
      j.field("activeForm", prose(rng, 40)).end_object();
    }
    j.end_array().end_object();
    call.result =
        "Todos have been modified successfully. Ensure that you continue to use the todo list.";
  }
  call.input_json = j.take();
  return call;
}

class ClaudeWriter {
 public:
  ClaudeWriter(const ClaudeSession& s, std::uint64_t seed) : s_(s), rng_(seed), now_(s.start_ms) {}

  void write(const fs::path& path, std::uint64_t target) {
    step_ms_ = time_step_ms(target);
    LineFile out(path);
    if (s_.agent_id.empty() && rng_.chance(0.5)) {
      Json j;
      j.begin_object().field("type", "summary").field("summary", prose(rng_, 40));
      out.line(j.field("leafUuid", uuid(rng_)).end_object().take());
    }
    while (out.written() < target) turn(out);
  }

 private:
  // The fields every message record starts with.
  void head(Json& j, std::string_view type) {
    j.begin_object();
    if (parent_.empty())
      j.key("parentUuid").null();
    else
      j.field("parentUuid", parent_);
    j.flag("isSidechain", !s_.agent_id.empty()).field("userType", "external");
    j.field("cwd", s_.cwd).field("sessionId", s_.session_id).field("version", "2.0.14");
    j.field("gitBranch", "main");
    if (!s_.agent_id.empty()) j.field("agentId", s_.agent_id);
    j.field("type", type);
  }
  void tail(Json& j, LineFile& out) {
    parent_ = uuid(rng_);
    now_ += static_cast<std::int64_t>(rng_.range(1, 2 * step_ms_));
    j.field("uuid", parent_).field("timestamp", iso_time(now_)).end_object();
    out.line(j.take());
  }
  void usage(Json& j) {
    const auto creation = static_cast<std::int64_t>(rng_.range(0, 5000));
    j.key("usage").begin_object();
    j.field("input_tokens", static_cast<std::int64_t>(rng_.range(3, 400)));
    j.field("cache_creation_input_tokens", creation);
    j.field("cache_read_input_tokens", static_cast<std::int64_t>(rng_.range(10000, 180000)));
    j.key("cache_creation").begin_object().field("ephemeral_5m_input_tokens", creation);
    j.field("ephemeral_1h_input_tokens", 0).end_object();
    j.field("output_tokens", static_cast<std::int64_t>(rng_.range(1, 3000)));
    j.field("service_tier", "standard").end_object();
  }
  // One assistant record holding one content block (given as JSON) of reply `msg_id`.
  void assistant(LineFile& out, const std::string& msg_id, const std::string& block) {
    Json j;
    head(j, "assistant");
    j.key("message").begin_object().field("id", msg_id).field("type", "message");
    j.field("role", "assistant").field("model", "model-large");
    j.key("content").begin_array().raw(block).end_array();
    j.key("stop_reason").null().key("stop_sequence").null();
    usage(j);
    j.end_object().field("requestId", "req_" + base64(rng_, 24));
    tail(j, out);
  }
  std::string text_block(std::size_t bytes) {
    std::string text = prose(rng_, bytes);
    if (rng_.chance(0.04)) text += "\n\nOpened " + pr_url(rng_, s_.repo) + " for review.";
    Json b;
    return b.begin_object().field("type", "text").field("text", text).end_object().take();
  }

  void turn(LineFile& out) {
    {
      Json j;
      head(j, "user");
      std::string text = prose(rng_, skewed(rng_, 30, 4000));
      if (rng_.chance(0.03)) text += " Please review " + pr_url(rng_, s_.repo);
      j.key("message").begin_object().field("role", "user");
      if (rng_.chance(0.7)) {
        j.field("content", text);
      } else {
        j.key("content").begin_array().begin_object().field("type", "text").field("text", text);
        j.end_object().end_array();
      }
      j.end_object();
      tail(j, out);
    }
    const std::size_t steps = rng_.range(1, 10);
    for (std::size_t step = 0; step < steps; ++step) {
      const std::string msg_id = "msg_" + base64(rng_, 24);
      if (rng_.chance(0.25)) {
        Json b;
        b.begin_object()
            .field("type", "thinking")
            .field("thinking", prose(rng_, skewed(rng_, 200, 5000)));
        assistant(out, msg_id, b.field("signature", base64(rng_, 400)).end_object().take());
      }
      if (rng_.chance(0.6)) assistant(out, msg_id, text_block(skewed(rng_, 40, 2500)));
      std::vector<ToolCall> calls;
      const std::size_t n = rng_.range(1, 3);
      for (std::size_t i = 0; i < n; ++i) {
        calls.push_back(claude_tool(rng_, s_));
        Json b;
        b.begin_object().field("type", "tool_use").field("id", calls.back().id);
        b.field("name", calls.back().name).key("input").raw(calls.back().input_json).end_object();
        assistant(out, msg_id, b.take());
      }
      for (const ToolCall& call : calls) {
        Json j;
        head(j, "user");
        j.key("message").begin_object().field("role", "user").key("content").begin_array();
        j.begin_object().field("tool_use_id", call.id).field("type", "tool_result");
        j.field("content", call.result).flag("is_error", call.is_error).end_object();
        j.end_array().end_object();
        if (!call.tool_result.empty()) j.key("toolUseResult").raw(call.tool_result);
        tail(j, out);
      }
    }
    assistant(out, "msg_" + base64(rng_, 24), text_block(skewed(rng_, 100, 3000)));
    if (rng_.chance(0.05)) {
      Json j;
      head(j, "system");
      j.field("subtype", "compact_boundary").field("content", "Conversation compacted");
      j.field("level", "info");
      tail(j, out);
    }
  }

  const ClaudeSession& s_;
  Rng rng_;
  std::int64_t now_;
  std::int64_t step_ms_ = 1;
  std::string parent_;
};

// ---------------------------------------------------------------------------------------------
// Codex transcripts

class CodexWriter {
 public:
  CodexWriter(const CodexSession& s, std::uint64_t seed) : s_(s), rng_(seed), now_(s.start_ms) {}

  void write(const fs::path& path, std::uint64_t target) {
    step_ms_ = time_step_ms(target);
    LineFile out(path);
    session_meta(out);
    turn_context(out);
    while (out.written() < target) {
      turn(out);
      if (rng_.chance(0.1)) turn_context(out);
    }
  }

 private:
  void record(LineFile& out, std::string_view type, const std::string& payload) {
    now_ += static_cast<std::int64_t>(rng_.range(1, 2 * step_ms_));
    Json j;
    j.begin_object().field("timestamp", iso_time(now_)).field("type", type);
    out.line(j.key("payload").raw(payload).end_object().take());
  }
  void session_meta(LineFile& out) {
    Json p;
    p.begin_object().field("id", s_.id).field("timestamp", iso_time(now_)).field("cwd", s_.cwd);
    p.field("originator", "cli").field("cli_version", "0.50.0").field("source", "cli");
    p.key("base_instructions").begin_object().field("text", prose(rng_, 9000)).end_object();
    p.key("dynamic_tools").begin_array();
    for (const char* name : {"lookup_symbol", "open_ticket"}) {
      p.begin_object().field("name", name).field("description", prose(rng_, 120));
      p.key("parameters").raw(R"({"type":"object","properties":{"q":{"type":"string"}}})");
      p.end_object();
    }
    p.end_array();
    if (s_.git_in_meta) {
      p.key("git").begin_object().field("commit_hash", hex(rng_, 40)).field("branch", "main");
      p.field("repository_url", "https://github.com/acme/" + s_.repo + ".git").end_object();
    }
    record(out, "session_meta", p.end_object().take());
  }
  void turn_context(LineFile& out) {
    Json p;
    p.begin_object().field("cwd", s_.cwd).field("approval_policy", "on-request");
    p.key("sandbox_policy").raw(R"({"mode":"workspace-write","network_access":false})");
    p.field("model", rng_.chance(0.8) ? "model-code" : "model-code-mini");
    p.field("effort", "medium").field("summary", "auto").end_object();
    record(out, "turn_context", p.take());
  }
  void token_count(LineFile& out) {
    const std::int64_t in = static_cast<std::int64_t>(rng_.range(2000, 40000));
    const std::int64_t cached = in * static_cast<std::int64_t>(rng_.range(0, 90)) / 100;
    const std::int64_t output = static_cast<std::int64_t>(rng_.range(20, 4000));
    const std::int64_t reasoning = output / 3;
    total_in_ += in;
    total_cached_ += cached;
    total_out_ += output;
    total_reasoning_ += reasoning;
    auto usage = [](Json& p, std::int64_t i, std::int64_t c, std::int64_t o, std::int64_t r) {
      p.begin_object().field("input_tokens", i).field("cached_input_tokens", c);
      p.field("output_tokens", o).field("reasoning_output_tokens", r);
      p.field("total_tokens", i + o).end_object();
    };
    Json p;
    p.begin_object().field("type", "token_count").key("info").begin_object();
    p.key("total_token_usage");
    usage(p, total_in_, total_cached_, total_out_, total_reasoning_);
    p.key("last_token_usage");
    usage(p, in, cached, output, reasoning);
    p.field("model_context_window", 272000).end_object();
    p.key("rate_limits").raw(R"({"primary":{"used_percent":12.0,"window_minutes":300}})");
    record(out, "event_msg", p.end_object().take());
  }
  void message(LineFile& out, std::string_view role, const std::string& text) {
    Json p;
    p.begin_object().field("type", "message").field("role", role).key("content").begin_array();
    p.begin_object().field("type", role == "user" ? "input_text" : "output_text");
    p.field("text", text).end_object().end_array().end_object();
    record(out, "response_item", p.take());
    Json e;
    e.begin_object().field("type", role == "user" ? "user_message" : "agent_message");
    record(out, "event_msg", e.field("message", text).end_object().take());
  }
  void tool_call(LineFile& out) {
    const std::string call_id = "call_" + base64(rng_, 24);
    const std::size_t r = rng_.below(100);
    std::string name, arguments, output_json, end_event;
    if (r < 80) {
      static const char* const kCommands[] = {
          "rg -n parse_line src",
          "sed -n '1,120p' src/parser.rs",
          "cat Cargo.toml",
          "ls -la src",
          "cargo test -p wendlow-parser",
          "git status --short",
          "git diff",
          "pytest -q app/tests/test_api.py",
          "npm test -- --watch=false",
          "find . -name '*.ts' -path '*src*'",
          "gh pr create --fill",
          "grep -rn \"Authorization: Bearer\" config",
      };
      name = "exec_command";
      const std::string cmd = rng_.pick(kCommands);
      Json a;
      a.begin_object().field("cmd", cmd).field("workdir", s_.cwd).field("yield_time_ms", 10000);
      arguments = a.end_object().take();
      const bool failed = rng_.chance(0.15);
      const int exit_code = failed ? static_cast<int>(rng_.range(1, 2)) : 0;
      std::string body = cmd.starts_with("gh pr") ? pr_url(rng_, s_.repo) + "\n"
                         : cmd.starts_with("sed") || cmd.starts_with("cat")
                             ? code(rng_, skewed(rng_, 300, 30000))
                             : shell_output(rng_, skewed(rng_, 60, 20000));
      if (failed) body = std::string(rng_.pick(kErrorLines)) + "\n" + body;
      const std::string text =
          "Chunk ID: " + hex(rng_, 6) + "\nWall time: 0." + std::to_string(rng_.range(1, 9)) +
          " seconds\nProcess exited with code " + std::to_string(exit_code) +
          "\nOriginal token count: " + std::to_string(body.size() / 4) + "\nOutput:\n" + body;
      Json o;
      output_json = o.str(text).take();
      Json e;
      e.begin_object().field("type", "exec_command_end").field("call_id", call_id);
      e.field("stdout", failed ? "" : body).field("stderr", failed ? body : "");
      e.field("aggregated_output", body).field("exit_code", exit_code);
      e.key("duration").raw(R"({"secs":0,"nanos":84211000})");
      end_event = e.field("formatted_output", body).end_object().take();
    } else if (r < 95) {
      name = "apply_patch";
      std::string patch = "*** Begin Patch\n";
      const std::size_t files = rng_.range(1, 3);
      for (std::size_t i = 0; i < files; ++i) {
        const std::size_t op = rng_.below(10);
        const std::string file = rng_.pick(kFiles);
        if (op < 7) {
          patch += "*** Update File: " + file + "\n@@\n";
          for (const char* l : {"-", "+", " "}) patch += l + code(rng_, rng_.range(50, 600));
        } else if (op < 9) {
          patch += "*** Add File: " + s_.cwd + "/" + file + ".new\n+" + code(rng_, 400);
        } else {
          patch += "*** Delete File: " + file + "\n";
        }
      }
      patch += "*** End Patch\n";
      Json a;
      arguments = a.begin_object().field("input", patch).end_object().take();
      Json o;
      o.begin_object().field("output", "Success. Updated the following files:\nM src/parser.rs\n");
      output_json =
          o.key("metadata").raw(R"({"exit_code":0,"duration_seconds":0.1})").end_object().take();
    } else {
      name = "update_plan";
      Json a;
      a.begin_object().key("plan").begin_array();
      for (int i = 0; i < 3; ++i) {
        a.begin_object().field("step", prose(rng_, 50)).field("status", "pending").end_object();
      }
      arguments = a.end_array().end_object().take();
      Json o;
      output_json = o.str("Plan updated").take();
    }
    Json c;
    c.begin_object().field("type", "function_call").field("name", name);
    c.field("arguments", arguments).field("call_id", call_id).end_object();
    record(out, "response_item", c.take());
    Json o;
    o.begin_object().field("type", "function_call_output").field("call_id", call_id);
    if (!end_event.empty()) record(out, "event_msg", end_event);
    record(out, "response_item", o.key("output").raw(output_json).end_object().take());
  }

  void turn(LineFile& out) {
    std::string ask = prose(rng_, skewed(rng_, 30, 3000));
    if (rng_.chance(0.03)) ask += " See " + pr_url(rng_, s_.repo);
    message(out, "user", ask);
    const std::size_t steps = rng_.range(1, 12);
    for (std::size_t i = 0; i < steps; ++i) {
      const std::string summary = prose(rng_, rng_.range(60, 600));
      Json p;
      p.begin_object().field("type", "reasoning").key("summary").begin_array();
      p.begin_object().field("type", "summary_text").field("text", summary).end_object();
      p.end_array().key("content").null();
      p.field("encrypted_content", base64(rng_, skewed(rng_, 600, 8000))).end_object();
      record(out, "response_item", p.take());
      Json e;
      e.begin_object().field("type", "agent_reasoning").field("text", summary).end_object();
      record(out, "event_msg", e.take());
      tool_call(out);
      token_count(out);
    }
    std::string answer = prose(rng_, skewed(rng_, 80, 3000));
    if (rng_.chance(0.05)) answer += "\n\nOpened " + pr_url(rng_, s_.repo) + ".";
    message(out, "assistant", answer);
    token_count(out);
  }

  const CodexSession& s_;
  Rng rng_;
  std::int64_t now_;
  std::int64_t step_ms_ = 1;
  std::int64_t total_in_ = 0, total_cached_ = 0, total_out_ = 0, total_reasoning_ = 0;
};

}  // namespace

Corpus plan_corpus(const fs::path& root, double gb) {
  CorpusShape shape;
  shape.gb = gb;
  return plan_corpus(root, shape);
}

Corpus plan_corpus(const fs::path& root, const CorpusShape& shape) {
  Corpus corpus;
  Rng rng(20261201);
  const double gb = shape.gb;
  const auto total = static_cast<std::uint64_t>(gb * 1e9);
  const std::size_t big = static_cast<std::size_t>(std::floor(gb * 6.0 + 1e-9));
  const std::size_t small = shape.files > big
                                ? shape.files - big
                                : std::max<std::size_t>(12, static_cast<std::size_t>(gb * 294));
  std::vector<std::uint64_t> sizes;
  std::uint64_t big_total = 0;
  for (std::size_t i = 0; i < big; ++i) {
    sizes.push_back(static_cast<std::uint64_t>(rng.range(50, 90)) * 1000000);
    big_total += sizes.back();
  }
  const std::uint64_t rest = total > big_total ? total - big_total : total / 2;
  std::vector<double> weights;
  double weight_sum = 0;
  for (std::size_t i = 0; i < small; ++i) {
    // Log-normal: median ~1, a tail to ~30x.
    const double u1 = std::max(rng.unit(), 1e-12), u2 = rng.unit();
    const double normal = std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
    weights.push_back(std::exp(1.1 * normal));
    weight_sum += weights.back();
  }
  for (double w : weights) {
    sizes.push_back(std::max<std::uint64_t>(
        4000, static_cast<std::uint64_t>(static_cast<double>(rest) * w / weight_sum)));
  }
  // Interleave the big files with the rest, as a real history would have them.
  for (std::size_t i = sizes.size(); i > 1; --i) std::swap(sizes[i - 1], sizes[rng.below(i)]);

  const fs::path home = root / "home";
  const std::size_t projects = std::max<std::size_t>(3, static_cast<std::size_t>(gb * 24));
  for (std::size_t p = 0; p < 2 && p < projects; ++p) {
    corpus.git_repos.push_back(root / "repos" / ("proj-" + std::to_string(p)));
  }
  auto cwd_of = [&](std::size_t p) {
    return p < corpus.git_repos.size() ? corpus.git_repos[p].string()
                                       : "/nonexistent/wendlow-bench/proj-" + std::to_string(p);
  };
  // Sessions start 2.5 to 6.5 days ago and end before now, inside the 7-day backfill window.
  const std::int64_t base_ms = wall_ms() - 156 * 3600000LL;
  std::vector<std::string> claude_sessions;  // for subagent transcripts
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    PlannedFile f;
    f.target = sizes[i];
    f.seed = rng.next();
    f.codex = rng.chance(shape.codex_share);
    const std::size_t p = rng.below(projects);
    const std::int64_t start = base_ms + static_cast<std::int64_t>(rng.below(4 * 86400000));
    if (f.codex) {
      f.codex_session = {uuid(rng), cwd_of(p), "proj-" + std::to_string(p), rng.chance(0.5), start};
      const std::string t = iso_time(start);
      std::string stamp = t.substr(0, 19);
      std::replace(stamp.begin() + 10, stamp.end(), ':', '-');
      f.path = home / ".codex" / "sessions" / t.substr(0, 4) / t.substr(5, 2) / t.substr(8, 2) /
               ("rollout-" + stamp + "-" + f.codex_session.id + ".jsonl");
    } else {
      f.claude = {uuid(rng), cwd_of(p), "proj-" + std::to_string(p), "", start};
      std::string project = cwd_of(p);
      std::replace(project.begin(), project.end(), '/', '-');
      const fs::path dir = home / ".claude" / "projects" / project;
      if (!claude_sessions.empty() && f.target < 5000000 && rng.chance(0.1)) {
        f.claude.agent_id = hex(rng, 8);
        f.path = dir / claude_sessions[rng.below(claude_sessions.size())] / "subagents" /
                 ("agent-" + f.claude.agent_id + ".jsonl");
      } else {
        f.path = dir / (f.claude.session_id + ".jsonl");
        claude_sessions.push_back(f.claude.session_id);
      }
    }
    corpus.files.push_back(std::move(f));
  }
  return corpus;
}

static bool make_git_repo(const fs::path& dir, std::size_t index) {
  fs::create_directories(dir);
  using wendlow::platform::ProcessSpec;
  const std::vector<ProcessSpec> steps = {
      {"git",
       {"init", "-q", "-b", "main", dir.string()},
       std::nullopt,
       std::chrono::seconds(20),
       {}},
      {"git",
       {"-C", dir.string(), "remote", "add", "origin",
        "https://github.com/acme/proj-" + std::to_string(index) + ".git"},
       std::nullopt,
       std::chrono::seconds(20),
       {}},
  };
  for (const auto& step : steps) {
    auto r = wendlow::platform::run_process(step);
    if (!r || !r->succeeded()) return false;
  }
  return true;
}

void generate(const Corpus& corpus) {
  for (std::size_t i = 0; i < corpus.git_repos.size(); ++i) {
    if (!make_git_repo(corpus.git_repos[i], i)) {
      std::fprintf(stderr, "warning: could not create git repo %s\n", corpus.git_repos[i].c_str());
    }
  }
  for (const auto& f : corpus.files) fs::create_directories(f.path.parent_path());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (std::size_t i; (i = next++) < corpus.files.size();) {
      const PlannedFile& f = corpus.files[i];
      try {
        if (f.codex)
          CodexWriter(f.codex_session, f.seed).write(f.path, f.target);
        else
          ClaudeWriter(f.claude, f.seed).write(f.path, f.target);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        failed = true;
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    const unsigned n = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < n; ++t) pool.emplace_back(work);
  }
  if (failed) throw std::runtime_error("corpus generation failed");
  const auto now = std::chrono::system_clock::now() - std::chrono::minutes(1);
  const auto count = static_cast<long>(corpus.files.size());
  for (long i = 0; i < count; ++i) {
    const auto t = now - std::chrono::seconds(count - i);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns.count() / 1000000000);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns.count() % 1000000000);
    ::utimensat(AT_FDCWD, corpus.files[static_cast<std::size_t>(i)].path.c_str(), times, 0);
  }
}

}  // namespace wendlow::bench
