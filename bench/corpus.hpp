#pragma once
// The corpus of the sync benchmark: a deterministic plan of Claude Code and Codex transcripts
// (a few hundred files per GB with a long tail of sizes and about six of 50-90 MB per GB), and
// the writers that generate them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "wendlow/platform/json_writer.hpp"

namespace wendlow::bench {

namespace fs = std::filesystem;

// Now, in Unix epoch milliseconds.
std::int64_t wall_ms();
// "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string iso_time(std::int64_t ms);

// ---------------------------------------------------------------------------------------------
// A compact JSON writer for one line at a time.

class Json {
 public:
  Json& begin_object() {
    prefix();
    sink_.append('{');
    first_.push_back(true);
    return *this;
  }
  Json& end_object() {
    sink_.append('}');
    first_.pop_back();
    return *this;
  }
  Json& begin_array() {
    prefix();
    sink_.append('[');
    first_.push_back(true);
    return *this;
  }
  Json& end_array() {
    sink_.append(']');
    first_.pop_back();
    return *this;
  }
  Json& key(std::string_view k) {
    comma();
    wendlow::platform::write_json_string(sink_, k);
    sink_.append(':');
    after_key_ = true;
    return *this;
  }
  Json& str(std::string_view v) {
    prefix();
    wendlow::platform::write_json_string(sink_, v);
    return *this;
  }
  Json& num(std::int64_t v) {
    prefix();
    wendlow::platform::write_json_int(sink_, v);
    return *this;
  }
  Json& boolean(bool v) {
    prefix();
    sink_.append(v ? std::string_view("true") : std::string_view("false"));
    return *this;
  }
  Json& null() {
    prefix();
    sink_.append(std::string_view("null"));
    return *this;
  }
  Json& raw(std::string_view json) {
    prefix();
    sink_.append(json);
    return *this;
  }
  Json& field(std::string_view k, std::string_view v) { return key(k).str(v); }
  Json& field(std::string_view k, const char* v) { return key(k).str(v); }
  Json& field(std::string_view k, const std::string& v) { return key(k).str(v); }
  Json& field(std::string_view k, std::int64_t v) { return key(k).num(v); }
  Json& field(std::string_view k, int v) { return key(k).num(v); }
  Json& field(std::string_view k, std::size_t v) {
    return key(k).num(static_cast<std::int64_t>(v));
  }
  Json& flag(std::string_view k, bool v) { return key(k).boolean(v); }

  std::string take() {
    std::string out = std::move(sink_.out);
    sink_.out.clear();
    first_.clear();
    after_key_ = false;
    return out;
  }

 private:
  void prefix() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    comma();
  }
  void comma() {
    if (first_.empty()) return;
    if (!first_.back()) sink_.append(',');
    first_.back() = false;
  }
  wendlow::platform::StringSink sink_;
  std::vector<bool> first_;
  bool after_key_ = false;
};

// Buffered output that counts what it wrote.

// The Claude Code session of one transcript.
struct ClaudeSession {
  std::string session_id;
  std::string cwd;
  std::string repo;
  std::string agent_id;  // non-empty for a subagent transcript
  std::int64_t start_ms = 0;
};

// The Codex session of one transcript.
struct CodexSession {
  std::string id;
  std::string cwd;
  std::string repo;
  bool git_in_meta = false;
  std::int64_t start_ms = 0;
};

// ---------------------------------------------------------------------------------------------
// Corpus plan and generation

struct PlannedFile {
  bool codex = false;
  fs::path path;
  std::uint64_t target = 0;
  std::uint64_t seed = 0;
  ClaudeSession claude;
  CodexSession codex_session;
};

struct Corpus {
  std::vector<PlannedFile> files;
  std::vector<fs::path> git_repos;  // real repositories some sessions work in
};

// What a planned corpus holds.
struct CorpusShape {
  double gb = 1.0;
  std::size_t files = 0;      // 0: a few hundred per GB
  double codex_share = 0.35;  // of the files; 0 makes a corpus of Claude Code sessions only
};

// ~6 files of 50-90 MB per GB, the rest spread with a long tail.
Corpus plan_corpus(const fs::path& root, const CorpusShape& shape);
// A few hundred files per GB, about a third of them Codex sessions.
Corpus plan_corpus(const fs::path& root, double gb);

// Writes every file, several at a time, then gives them distinct modification times a second
// apart in plan order, ending a minute before now.
void generate(const Corpus& corpus);

}  // namespace wendlow::bench
