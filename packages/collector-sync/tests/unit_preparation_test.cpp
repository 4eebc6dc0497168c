#include "wendlow/sync/unit_preparation.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/fake_git.hpp"
#include "wendlow/parser/sha256.hpp"

namespace wendlow::sync {
namespace {

namespace stdfs = std::filesystem;
using parser::FileCursor;
using parser::Record;
using parser::SourceKind;
using parser::SyncUnit;
using test_support::TempDir;
using test_support::write_file;

constexpr std::int64_t kJan1 = 1704067200000;  // 2024-01-01T00:00:00Z
const std::string kEmptyHash =
    "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::vector<Record> records(std::initializer_list<const char*> lines) {
  std::vector<Record> out;
  for (const char* line : lines) out.push_back(*parser::decode_record(line));
  return out;
}

std::vector<std::string> serialized(const std::vector<Record>& recs) {
  std::vector<std::string> out;
  for (const auto& r : recs) out.push_back(boost::json::serialize(r));
  return out;
}

// `text` as a JSON string, quotes included: a Windows path holds backslashes.
std::string json_string(const std::string& text) {
  return boost::json::serialize(boost::json::value(text));
}

TranscriptFile listed(std::string path, double mtime_ms, std::uint64_t size) {
  TranscriptFile file;
  file.path = std::move(path);
  file.mtime_ms = mtime_ms;
  file.size = size;
  return file;
}

TEST(ParseJsonlRecords, Lines) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> records;
  };
  const Case cases[] = {
      {"line feeds", "{\"a\":1}\n{\"b\":2}\n", {"{\"a\":1}", "{\"b\":2}"}},
      {"carriage returns", "{\"a\":1}\r\n{\"b\":2}\r\n", {"{\"a\":1}", "{\"b\":2}"}},
      {"last line without a line feed", "{\"a\":1}\n[2]", {"{\"a\":1}", "[2]"}},
      {"blank lines", "\n  \n\t\r\n\xc2\xa0\xe3\x80\x80\n{}\n\n", {"{}"}},
      {"undecodable lines", "nope\n{\"a\":1} x\n1 2\n{\"a\":\n{}\n", {"{}"}},
      {"a carriage return inside a line", "{\"a\":1}\r{\"b\":2}\n", {}},
      {"white space around a value", "  {\"a\":1}  \r\n", {"{\"a\":1}"}},
      {"any JSON value", "\"text\"\n42\nnull\n", {"\"text\"", "42", "null"}},
      {"empty text", "", {}},
      {"only a line feed", "\n", {}},
      // A line that is not valid UTF-8 is skipped like one that is not JSON; the others stay.
      {"invalid UTF-8 lines",
       "{\"a\":1}\n{\"b\":\"caf\xe9\"}\n\xff\n{\"c\":\"\xed\xa0\x80\"}\n{\"d\":4}",
       {"{\"a\":1}", "{\"d\":4}"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serialized(parse_jsonl_records(c.text)), c.records) << c.name;
  }
}

TEST(RecordTimes, EarliestParseableTopLevelTimestamp) {
  struct Case {
    const char* name;
    std::vector<Record> recs;
    std::optional<std::int64_t> earliest;
  };
  const Case cases[] = {
      {"out of order",
       records({R"({"timestamp":"2024-01-01T00:00:05Z"})",
                R"({"timestamp":"2024-01-01T00:00:00Z"})",
                R"({"timestamp":"2024-01-01T00:00:09Z"})"}),
       kJan1},
      {"unusable ones are passed over",
       records({R"({"timestamp":1704067100000})", R"({"timestamp":"yesterday"})",
                R"({"message":{"timestamp":"2023-01-01T00:00:00Z"}})", R"(["timestamp"])",
                R"({"timestamp":"2024-01-01T00:00:01.5Z"})"}),
       kJan1 + 1500},
      {"none parse", records({R"({"timestamp":"soon"})", R"({"a":1})"}), std::nullopt},
      {"no records", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(record_times(c.recs), c.earliest) << c.name;
}

TEST(ReadClaudeSessionMeta, FirstNonBlankValuePerKey) {
  struct Case {
    const char* name;
    std::vector<Record> recs;
    SessionMeta meta;
  };
  const Case cases[] = {
      {"blank values are passed over",
       records({R"({"sessionId":"   ","cwd":"","timestamp":"2024-01-01T00:00:03Z"})",
                R"({"sessionId":" s-2 ","cwd":" /w/proj ","timestamp":"2024-01-01T00:00:00Z"})",
                R"({"sessionId":"s-3"})"}),
       {kJan1, "s-2", "", "/w/proj", std::nullopt, std::nullopt, std::nullopt}},
      {"each key from its own record",
       records({R"({"sessionId":"s1"})", R"({"agentId":"a1","gitBranch":" dev "})", R"({"cwd":5})",
                R"({"cwd":"/x"})", R"({"gitBranch":"later"})"}),
       {std::nullopt, "s1", "a1", "/x", "dev", std::nullopt, std::nullopt}},
      {"nothing found", records({R"({"other":1})", "[1]", "\"sessionId\""}), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_claude_session_meta(c.recs), c.meta) << c.name;
}

SessionMeta started_only(std::int64_t ms) {
  SessionMeta meta;
  meta.vendor_started_at = ms;
  return meta;
}

TEST(ReadCodexSessionMeta, SessionRecord) {
  const char* later = R"({"type":"event","timestamp":"2024-01-01T00:00:07Z"})";
  const std::int64_t later_ms = kJan1 + 7000;
  struct Case {
    const char* name;
    std::vector<Record> recs;
    SessionMeta meta;
  };
  const Case cases[] = {
      {"no session record", records({later}), started_only(later_ms)},
      {"session record without payload",
       records({R"({"type":"session_meta"})", R"({"type":"session_meta","payload":{"id":"x"}})",
                later}),
       started_only(later_ms)},
      {"payload not an object", records({R"({"type":"session_meta","payload":"p"})", later}),
       started_only(later_ms)},
      {"full record",
       records({later, R"({"type":"session_meta","payload":{"id":" s-1 ","cwd":" /w/proj ",
          "timestamp":"2024-01-01T00:00:00Z","git":{"repository_url":" git@h:o/r.git ",
          "branch":"main","commit_hash":"abc123"}}})"}),
       {kJan1, "s-1", "", "/w/proj", "main", GitInfo{"/w/proj", "git@h:o/r.git", "main"},
        "abc123"}},
      {"repository URL only, no cwd",
       records({R"({"type":"session_meta","payload":{"git":{"repository_url":"https://h/o/r"}}})"}),
       {std::nullopt, "", "", std::nullopt, std::nullopt,
        GitInfo{"", "https://h/o/r", std::nullopt}, std::nullopt}},
      {"branch only",
       records({R"({"type":"session_meta","payload":{"cwd":"/w","git":{"branch":"dev"}}})"}),
       {std::nullopt, "", "", "/w", "dev", GitInfo{"/w", std::nullopt, "dev"}, std::nullopt}},
      {"git object without URL or branch",
       records({R"({"type":"session_meta","payload":{"cwd":"/w","id":7,
          "git":{"repository_url":"  ","branch":1,"commit_hash":"c0ffee"}}})"}),
       {std::nullopt, "", "", "/w", std::nullopt, std::nullopt, "c0ffee"}},
      {"unparseable payload timestamp",
       records({R"({"type":"session_meta","payload":{"id":"  ","timestamp":"later"}})", later}),
       started_only(later_ms)},
      {"git not an object",
       records({R"({"type":"session_meta","payload":{"cwd":" ","git":"main"}})"}),
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_codex_session_meta(c.recs), c.meta) << c.name;
}

TEST(ResolveRepoIdentity, Fields) {
  const SessionMeta agent{kJan1, "s", "agent-1", std::nullopt, std::nullopt, {}, {}};
  const SessionMeta in_sub{std::nullopt, "", "", "/w/repo/sub", "meta-branch", {}, {}};
  const GitInfo full{"/w/repo", "https://user@Host.COM:22/o/r.git", "dev"};
  struct Case {
    const char* name;
    SessionMeta meta;
    std::string path;
    std::optional<GitInfo> git;
    std::string head;
    RepoIdentity id;
  };
  const Case cases[] = {
      {"subagent transcript",
       agent,
       "/h/.claude/projects/p/s/subagents/agent-1.jsonl",
       {},
       "",
       {kJan1, "s", "agent-1", "", "", "", "", "", 1}},
      {"main transcript drops the agent id",
       agent,
       "/h/.claude/projects/p/s.jsonl",
       {},
       "",
       {kJan1, "s", "", "", "", "", "", "", 0}},
      {"letter case counts",
       agent,
       "/h/p/Subagents/a.jsonl",
       {},
       "",
       {kJan1, "s", "", "", "", "", "", "", 0}},
      {"part of a name does not count",
       agent,
       "/h/p/my-subagents/a.jsonl",
       {},
       "",
       {kJan1, "s", "", "", "", "", "", "", 0}},
      {"backslash separators",
       agent,
       "C:\\h\\p\\subagents\\a.jsonl",
       {},
       "",
       {kJan1, "s", "agent-1", "", "", "", "", "", 1}},
      {"git answer",
       in_sub,
       "/t.jsonl",
       full,
       "",
       {std::nullopt, "", "", "host.com/o/r", "repo", "dev", "", "/w/repo", 0}},
      {"git without branch or remote",
       in_sub,
       "/t.jsonl",
       GitInfo{"/w/repo/", {}, {}},
       "",
       {std::nullopt, "", "", "", "repo", "meta-branch", "", "/w/repo/", 0}},
      {"no git: fallback from the working folder",
       in_sub,
       "/t.jsonl",
       {},
       "c0ffee",
       {std::nullopt, "", "", "", "sub", "meta-branch", "c0ffee", "", 0}},
      {"git with empty top level",
       {},
       "/t.jsonl",
       GitInfo{"", "git@h:o/r", {}},
       "",
       {std::nullopt, "", "", "h/o/r", "", "", "", "", 0}},
      {"empty top level falls back to the working folder",
       {std::nullopt, "", "", "/x/y", {}, {}, {}},
       "/t.jsonl",
       GitInfo{"", {}, "b"},
       "",
       {std::nullopt, "", "", "", "y", "b", "", "", 0}},
      {"trailing separators",
       {std::nullopt, "", "", "C:\\dev\\proj\\/", {}, {}, {}},
       "/t.jsonl",
       {},
       "",
       {std::nullopt, "", "", "", "proj", "", "", "", 0}},
      {"only separators", {std::nullopt, "", "", "/\\/", {}, {}, {}}, "/t.jsonl", {}, "", {}},
      {"no separator",
       {std::nullopt, "", "", "proj", {}, {}, {}},
       "/t.jsonl",
       {},
       "",
       {std::nullopt, "", "", "", "proj", "", "", "", 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_repo_identity(c.meta, c.path, c.git, c.head), c.id) << c.name;
  }
}

// A UnitIo over an in-memory file table that records every git lookup.
struct FakeIo {
  std::map<std::string, std::string> files;
  std::map<std::string, GitInfo> repos;
  std::vector<std::string> git_calls;

  UnitIo io() {
    return UnitIo{
        [this](const std::string& path) -> std::optional<std::string> {
          const auto it = files.find(path);
          if (it == files.end()) return std::nullopt;
          return it->second;
        },
        [this](const std::string& dir) -> std::optional<GitInfo> {
          git_calls.push_back(dir);
          const auto it = repos.find(dir);
          if (it == repos.end()) return std::nullopt;
          return it->second;
        },
    };
  }
};

const SyncUnit& unit_of(const PreparedUnit& prepared) {
  static const SyncUnit none;
  const auto* unit = std::get_if<SyncUnit>(&prepared);
  EXPECT_NE(unit, nullptr) << "unreadable";
  return unit ? *unit : none;
}

TEST(PrepareUnit, UnreadableOnlyWhenTheFileCannotBeRead) {
  FakeIo fake;
  EXPECT_TRUE(std::holds_alternative<Unreadable>(
      prepare_unit(listed("/missing", 1.0, 10), SourceKind::Claude, fake.io())));
  EXPECT_TRUE(fake.git_calls.empty());
}

TEST(PrepareUnit, InvalidUtf8LineLosesOnlyThatLine) {
  // One bad byte in the middle of a session: every other line still becomes a record, and the
  // metadata is read from them.
  FakeIo fake;
  fake.repos["/w"] = GitInfo{"/w", "https://h.com/o/r.git", "main"};
  const std::string good_head = "{\"sessionId\":\"s-1\",\"timestamp\":\"2024-01-01T00:00:00Z\"}\n";
  const std::string text = good_head + "{\"a\":\"caf\xe9\"}\n{\"cwd\":\"/w\"}\n\xff\n{\"z\":1}";
  fake.files["/t.jsonl"] = text;
  const auto prepared =
      prepare_unit(listed("/t.jsonl", 2.0, text.size()), SourceKind::Claude, fake.io());
  const SyncUnit& unit = unit_of(prepared);
  EXPECT_EQ(serialized(unit.records),
            (std::vector<std::string>{R"({"sessionId":"s-1","timestamp":"2024-01-01T00:00:00Z"})",
                                      R"({"cwd":"/w"})", R"({"z":1})"}));
  EXPECT_EQ(unit.vendor_session_id, "s-1");
  EXPECT_EQ(unit.vendor_started_at, kJan1);
  EXPECT_EQ(unit.normalized_git_remote, "h.com/o/r");
  EXPECT_EQ(fake.git_calls, std::vector<std::string>{"/w"});
  // The head hash is the one the change check computes from the file's bytes, so an unchanged
  // file is not selected again: the valid prefix up to the bad byte.
  const std::string valid_prefix = good_head + "{\"a\":\"caf";
  EXPECT_EQ(std::get<FileCursor>(unit.cursor).content_hash_head,
            "sha256:" + parser::sha256_hex(valid_prefix));
  EXPECT_EQ(std::get<FileCursor>(unit.cursor).content_hash_head, file_head_hash(text));
}

TEST(PrepareUnit, EmptyFile) {
  FakeIo fake;
  fake.files["/e.jsonl"] = "";
  for (const auto source : {SourceKind::Claude, SourceKind::Codex}) {
    const auto prepared = prepare_unit(listed("/e.jsonl", 1234.5, 0), source, fake.io());
    const SyncUnit& unit = unit_of(prepared);
    EXPECT_TRUE(unit.records.empty());
    EXPECT_EQ(unit.vendor_started_at, std::nullopt);
    EXPECT_EQ(unit.vendor_session_id, "");
    EXPECT_EQ(unit.repo_path_fallback, "");
    EXPECT_EQ(unit.cwd, "");
    EXPECT_EQ(unit.agent_depth, 0);
    EXPECT_EQ(unit.cursor, parser::UnitCursor(FileCursor{"/e.jsonl", kEmptyHash, 1234.5, 0}));
  }
  EXPECT_TRUE(fake.git_calls.empty());
}

TEST(PrepareUnit, GitLookupBySource) {
  const std::string claude_cwd = R"({"sessionId":"c-1","cwd":"/w/repo/sub","gitBranch":"x"})";
  const std::string codex_git =
      R"({"type":"session_meta","payload":{"id":"x-1","cwd":"/w/codex",)"
      R"("git":{"repository_url":"git@h:o/c.git","branch":"b","commit_hash":"abc"}}})";
  const std::string codex_cwd = R"({"type":"session_meta","payload":{"id":"x-2","cwd":"/w/repo",)"
                                R"("git":{"commit_hash":"def"}}})";
  const std::string codex_bare = R"({"type":"session_meta","payload":{"id":"x-3"}})";
  struct Case {
    const char* name;
    SourceKind source;
    std::string line;
    std::vector<std::string> git_calls;
    std::string cwd, remote, branch, head, fallback;
  };
  const Case cases[] = {
      {"claude asks git",
       SourceKind::Claude,
       claude_cwd,
       {"/w/repo/sub"},
       "/w/repo",
       "example.com/team/tool",
       "main",
       "",
       "repo"},
      {"claude without cwd",
       SourceKind::Claude,
       R"({"sessionId":"c-2","gitBranch":"x"})",
       {},
       "",
       "",
       "x",
       "",
       ""},
      {"codex record names the repository",
       SourceKind::Codex,
       codex_git,
       {},
       "/w/codex",
       "h/o/c",
       "b",
       "abc",
       "codex"},
      {"codex record with cwd only",
       SourceKind::Codex,
       codex_cwd,
       {"/w/repo"},
       "/w/repo",
       "example.com/team/tool",
       "main",
       "def",
       "repo"},
      {"codex record without cwd", SourceKind::Codex, codex_bare, {}, "", "", "", "", ""},
      {"codex shapes mean nothing to the claude reader",
       SourceKind::Claude,
       codex_git,
       {},
       "",
       "",
       "",
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIo fake;
    fake.repos["/w/repo/sub"] = fake.repos["/w/repo"] =
        GitInfo{"/w/repo", "https://example.com/team/tool.git", "main"};
    fake.files["/t.jsonl"] = c.line + "\n";
    const auto prepared = prepare_unit(listed("/t.jsonl", 1.0, 1), c.source, fake.io());
    const SyncUnit& unit = unit_of(prepared);
    EXPECT_EQ(fake.git_calls, c.git_calls);
    EXPECT_EQ(unit.cwd, c.cwd);
    EXPECT_EQ(unit.normalized_git_remote, c.remote);
    EXPECT_EQ(unit.git_branch, c.branch);
    EXPECT_EQ(unit.git_head_sha, c.head);
    EXPECT_EQ(unit.repo_path_fallback, c.fallback);
    EXPECT_EQ(unit.records.size(), 1u);
  }
}

TEST(PrepareUnit, CursorDescribesTheListingAndTheTextRead) {
  // The file grew after it was listed: the cursor keeps the listed size and time, and the head
  // hash of the text that was actually read.
  FakeIo fake;
  const std::string text = "{\"a\":1}\n{\"b\":2}\n";
  fake.files["/g.jsonl"] = text;
  const auto prepared = prepare_unit(listed("/g.jsonl", 99.25, 8), SourceKind::Codex, fake.io());
  const SyncUnit& unit = unit_of(prepared);
  EXPECT_EQ(unit.records.size(), 2u);
  EXPECT_EQ(unit.cursor, parser::UnitCursor(FileCursor{
                             "/g.jsonl", "sha256:" + parser::sha256_hex(text), 99.25, 8}));
}

TEST(PrepareUnit, RealFilesAndRepository) {
  if (test_support::real_git_missing()) GTEST_SKIP() << "Wine has no git.exe on its PATH";
  TempDir tmp;
  const auto repo = tmp.path() / "work" / "tool";
  stdfs::create_directories(repo / "src");
  ASSERT_TRUE(test_support::run_real_git(repo, {"init", "-q"}));
  ASSERT_TRUE(test_support::run_real_git(repo, {"commit", "-q", "--allow-empty", "-m", "c"}));
  ASSERT_TRUE(test_support::run_real_git(
      repo, {"remote", "add", "origin", "ssh://git@Example.com:2222/team/tool.git"}));

  const auto transcript = tmp.path() / "projects" / "p" / "s-1" / "subagents" / "agent-7.jsonl";
  const std::string text = "{\"sessionId\":\"s-1\",\"agentId\":\"agent-7\",\"cwd\":" +
                           json_string((repo / "src").string()) +
                           ",\"gitBranch\":\"stale\",\"timestamp\":\"2024-01-01T00:00:02Z\"}\r\n"
                           "not json\n"
                           "{\"type\":\"assistant\",\"timestamp\":\"2024-01-01T00:00:00Z\"}";
  write_file(transcript, text);

  GitInfoCache cache;
  const auto prepared =
      prepare_unit(listed(transcript.string(), 5.5, text.size()), SourceKind::Claude, cache);
  const SyncUnit& unit = unit_of(prepared);
  EXPECT_EQ(unit.vendor_started_at, kJan1);
  EXPECT_EQ(unit.vendor_session_id, "s-1");
  EXPECT_EQ(unit.agent_id, "agent-7");
  EXPECT_EQ(unit.agent_depth, 1);
  EXPECT_EQ(unit.normalized_git_remote, "example.com/team/tool");
  EXPECT_EQ(unit.git_branch, "main");
  EXPECT_EQ(unit.git_head_sha, "");
  EXPECT_EQ(unit.cwd, stdfs::canonical(repo).string());
  EXPECT_EQ(unit.repo_path_fallback, "tool");
  EXPECT_EQ(unit.records.size(), 2u);
  EXPECT_EQ(unit.cursor,
            parser::UnitCursor(FileCursor{transcript.string(), "sha256:" + parser::sha256_hex(text),
                                          5.5, text.size()}));

  // What cannot be read yields no unit; a file with an invalid byte is read.
  write_file(tmp.path() / "bad.jsonl", "{\"a\":\"caf\xe9\"}\n{\"b\":1}\n");
  const auto bad =
      prepare_unit(listed((tmp.path() / "bad.jsonl").string(), 1.0, 1), SourceKind::Claude, cache);
  EXPECT_EQ(serialized(unit_of(bad).records), std::vector<std::string>{R"({"b":1})"});
  for (const auto& path : {tmp.path() / "missing.jsonl", repo}) {
    EXPECT_TRUE(std::holds_alternative<Unreadable>(
        prepare_unit(listed(path.string(), 1.0, 1), SourceKind::Claude, cache)))
        << path;
  }
}

// A file read in pieces gives the records and head hash of a whole-file read, also where lines
// span pieces, and a worker's scratch serves unit after unit, also while an earlier unit's
// records are still held.
TEST(PrepareUnit, PiecewiseReadsMatchWholeFileReads) {
  TempDir tmp;
  const std::string long_text(3u << 20, 'x');  // longer than one read
  const std::string text =
      "{\"sessionId\":\"s\",\"timestamp\":\"2024-01-01T00:00:00Z\"}\r\n"
      "{\"long\":\"" +
      long_text +
      "\"}\n"
      "{\"a\":\"caf\xe9\"}\n\n  \n"
      "{\"b\":[1,2,{\"c\":null}]}\r\n"
      "{\"tail\":\"" +
      std::string((1u << 20) - 7, 'y') + "\"}";
  const auto path = tmp.path() / "t.jsonl";
  write_file(path, text);
  const TranscriptFile file = listed(path.string(), 2.0, text.size());

  FakeIo fake;
  fake.files[path.string()] = text;
  const SyncUnit whole = unit_of(prepare_unit(file, SourceKind::Claude, fake.io()));
  ASSERT_EQ(whole.records.size(), 4u);

  GitInfoCache cache;
  PreparationScratch scratch;
  const auto first = prepare_unit(file, SourceKind::Claude, cache, scratch);
  const auto second = prepare_unit(file, SourceKind::Claude, cache, scratch);  // first still held
  for (const auto* prepared : {&first, &second}) {
    EXPECT_EQ(serialized(unit_of(*prepared).records), serialized(whole.records));
    EXPECT_EQ(unit_of(*prepared).cursor, whole.cursor);
    EXPECT_EQ(unit_of(*prepared).vendor_started_at, kJan1);
  }
  { const auto dropped = prepare_unit(file, SourceKind::Claude, cache, scratch); }
  const auto again = prepare_unit(file, SourceKind::Claude, cache, scratch);
  EXPECT_EQ(serialized(unit_of(again).records), serialized(whole.records));
  EXPECT_EQ(serialized(unit_of(first).records), serialized(whole.records));
}

// A transcript large enough to be decoded on several threads gives the records and head hash of a
// whole-file read, with lines cut across windows and pieces, one line longer than a window, and
// its tool runs built in part as always.
TEST(PrepareUnit, LargeTranscriptsDecodedOnSeveralThreadsMatchWholeFileReads) {
  TempDir tmp;
  std::string text = "{\"sessionId\":\"s\",\"timestamp\":\"2024-01-01T00:00:00Z\"}\r\n";
  for (int i = 0; text.size() < (20u << 20); ++i) {
    text += "{\"n\":" + std::to_string(i) + ",\"toolUseResult\":{\"stderr\":\"e\",\"file\":\"" +
            std::string(static_cast<std::size_t>(i % 5000), 'f') + "\"}}\n";
    if (i % 1000 == 7) text += "{\"bad\":\"caf\xe9\"}\n\n{\"cr\":" + std::to_string(i) + "}\r\n";
    if (i == 2000) text += "{\"long\":\"" + std::string(9u << 20, 'x') + "\"}\n";
  }
  text += "{\"tail\":true}";
  const auto path = tmp.path() / "large.jsonl";
  write_file(path, text);
  const TranscriptFile file = listed(path.string(), 2.0, text.size());

  FakeIo fake;
  fake.files[path.string()] = text;
  const SyncUnit whole = unit_of(prepare_unit(file, SourceKind::Claude, fake.io()));
  GitInfoCache cache;
  PreparationScratch scratch;
  const SyncUnit shared = unit_of(prepare_unit(file, SourceKind::Claude, cache, scratch));
  ASSERT_EQ(shared.records.size(), whole.records.size());
  EXPECT_EQ(serialized(shared.records), serialized(whole.records));
  EXPECT_EQ(shared.cursor, whole.cursor);
  EXPECT_EQ(parser::bool_member(shared.records.back(), "tail"), true);
  const auto* run = parser::object_member(shared.records[1], "toolUseResult");
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(parser::text_member(*run, "stderr"), "e");
  EXPECT_EQ(parser::member(*run, "file"), nullptr);
}

TEST(PrepareUnit, GitRunsOncePerWorkingDirectoryAndNotForCodexGitDetails) {
  test_support::FakeGit fake(test_support::kRecordingGit);
  TempDir tmp;
  const auto project = tmp.path() / "project";
  stdfs::create_directories(project);
  const std::string project_dir = stdfs::canonical(project).string();
  const std::string claude = "{\"sessionId\":\"s\",\"cwd\":" + json_string(project_dir) + "}\n";
  const std::string codex =
      "{\"type\":\"session_meta\",\"payload\":{\"cwd\":" + json_string(project_dir) +
      ",\"git\":{\"repository_url\":\"git@h:o/r.git\",\"branch\":\"b\"}}}\n";
  write_file(tmp.path() / "a.jsonl", claude);
  write_file(tmp.path() / "b.jsonl", claude);
  write_file(tmp.path() / "c.jsonl", codex);

  GitInfoCache cache;
  const auto c =
      prepare_unit(listed((tmp.path() / "c.jsonl").string(), 1, 1), SourceKind::Codex, cache);
  EXPECT_EQ(unit_of(c).normalized_git_remote, "h/o/r");
  EXPECT_TRUE(fake.logged().empty());

  for (const char* name : {"a.jsonl", "b.jsonl"}) {
    const auto a =
        prepare_unit(listed((tmp.path() / name).string(), 1, 1), SourceKind::Claude, cache);
    EXPECT_EQ(unit_of(a).normalized_git_remote, "example.com/team/tool");
    EXPECT_EQ(unit_of(a).cwd, project_dir);
  }
  const auto calls = fake.logged();
  EXPECT_EQ(calls.size(), 3u);
  for (const auto& call : calls) EXPECT_TRUE(call.starts_with(project_dir + "|")) << call;
}

}  // namespace
}  // namespace wendlow::sync
