#include "wendlow/parser/facts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wendlow::parser {
namespace {

TEST(FactsJson, EmptyFactsObjectIs99Bytes) {
  const ParsedFacts facts;
  StringSink sink;
  serialize_facts(facts, sink);
  EXPECT_EQ(sink.out,
            R"({"messages":[],"tool_events":[],"file_events":[],"capability_snapshots":[],)"
            R"("pull_request_links":[]})");
  EXPECT_EQ(sink.out.size(), 99u);
  EXPECT_EQ(facts_json_len(facts), 99);
}

TEST(FactsJson, MessageFactGolden) {
  MessageFact m;
  m.vendor_session_id = "s1";
  m.turn_index = 3;
  m.role = MessageRole::Assistant;
  m.event_at = -5;
  m.model = "m-1";
  m.input_tokens = 10;
  m.output_tokens = 20;
  m.cache_read_tokens = 1;
  m.cache_creation_tokens = 2;
  m.cache_creation_5m_tokens = 3;
  m.cache_creation_1h_tokens = 4;
  m.token_coverage = TokenCoverage::Partial;
  m.cache_coverage = CacheCoverage::Full;
  m.agent_depth = 1;
  m.is_subagent_spawn = true;
  m.agent_id = "a";
  m.git_branch = "main";
  EXPECT_EQ(fact_json(m),
            R"({"vendor_session_id":"s1","vendor_message_id":null,"turn_index":3,)"
            R"("role":"assistant","event_at":-5,"model":"m-1","input_tokens":10,)"
            R"("output_tokens":20,"cache_read_tokens":1,"cache_creation_tokens":2,)"
            R"("cache_creation_5m_tokens":3,"cache_creation_1h_tokens":4,"reasoning_tokens":0,)"
            R"("token_coverage":"partial","cache_coverage":"full","agent_depth":1,)"
            R"("is_subagent_spawn":true,"is_sidechain":false,"agent_id":"a",)"
            R"("normalized_git_remote":"","repo_path_fallback":"","git_branch":"main",)"
            R"("git_head_sha":"","vendor_started_at":null,"dropped_sensitive":0})");
  m.vendor_message_id = "msg";
  m.vendor_started_at = 1700000000000;
  const std::string with_ids = fact_json(m);
  EXPECT_NE(with_ids.find(R"("vendor_message_id":"msg")"), std::string::npos);
  EXPECT_NE(with_ids.find(R"("vendor_started_at":1700000000000,)"), std::string::npos);
}

TEST(FactsJson, ToolEventFactGolden) {
  ToolEventFact t;
  t.vendor_session_id = "s";
  t.vendor_message_id = "m";
  t.tool_use_id = "tu";
  t.source_block_index = 2;
  t.event_at = 7;
  t.tool_name = "Bash";
  t.command_family = "git";
  t.command_program = "git";
  t.command_subcommand = "status";
  t.status = ToolStatus::Failure;
  t.error_category = ErrorCategory::StaleFileBeforeEdit;
  t.error_category_coverage = ErrorCategoryCoverage::Classified;
  t.exit_code = 1;
  t.is_navigation = true;
  t.navigation_kind = NavigationKind::DirectoryChange;
  t.navigation_hint_coverage = NavigationHintCoverage::Structured;
  t.navigation_path_hint = "src";
  t.repo_relative_paths = {"a.txt", "b/c.txt"};
  t.command_excerpt = "git status";
  t.error_excerpt = "boom";
  t.dropped_sensitive = 2;
  EXPECT_EQ(fact_json(t),
            R"({"vendor_session_id":"s","vendor_message_id":"m","tool_use_id":"tu",)"
            R"("source_block_index":2,"event_at":7,"tool_name":"Bash","command_family":"git",)"
            R"("command_program":"git","command_subcommand":"status","status":"failure",)"
            R"("error_category":"stale_file_before_edit","error_category_coverage":"classified",)"
            R"("exit_code":1,"duration_ms":null,"is_navigation":true,)"
            R"("navigation_kind":"directory_change","navigation_hint_coverage":"structured",)"
            R"("navigation_path_hint":"src","navigation_pattern_hint":"",)"
            R"("repo_relative_paths":["a.txt","b/c.txt"],"extracted_provider":"",)"
            R"("extracted_repo":"","extracted_pr_number":null,"command_excerpt":"git status",)"
            R"("error_excerpt":"boom","extracted_subagent_agent_id":"",)"
            R"("extracted_subagent_model":"","extracted_subagent_input_tokens":0,)"
            R"("extracted_subagent_output_tokens":0,"extracted_subagent_cache_read_tokens":0,)"
            R"("extracted_subagent_cache_creation_tokens":0,"dropped_sensitive":2})");
  t.repo_relative_paths.clear();
  EXPECT_NE(fact_json(t).find(R"("repo_relative_paths":[],)"), std::string::npos);
}

TEST(FactsJson, FileEventCapabilityAndLinkGolden) {
  FileEventFact f;
  f.vendor_session_id = "s";
  f.source_block_index = 4;
  f.normalized_repo_path = "outside_repo";
  f.operation = FileOperation::Rename;
  f.event_at = 9;
  EXPECT_EQ(fact_json(f),
            R"({"vendor_session_id":"s","vendor_message_id":null,"source_block_index":4,)"
            R"("normalized_repo_path":"outside_repo","operation":"rename","event_at":9,)"
            R"("dropped_sensitive":0})");

  CapabilitySnapshotFact c;
  c.vendor_session_id = "s";
  c.source_snapshot_id = "r1";
  c.stable_turn_index = 1;
  c.event_at = 2;
  c.capability_kind = CapabilityKind::McpServers;
  c.item_count = 3;
  c.total_size_bytes = 40;
  c.total_tokens_estimate = 10;
  c.content_hash = "sha256:00";
  c.redacted_label = "mcp";
  EXPECT_EQ(fact_json(c),
            R"({"vendor_session_id":"s","source_snapshot_id":"r1","stable_turn_index":1,)"
            R"("event_at":2,"capability_kind":"mcp_servers","item_count":3,)"
            R"("total_size_bytes":40,"total_tokens_estimate":10,"content_hash":"sha256:00",)"
            R"("redacted_label":"mcp","dropped_sensitive":0})");

  PullRequestLinkFact l;
  l.vendor_session_id = "s";
  l.host = "github.com";
  l.owner = "acme";
  l.repo = "w";
  l.number = 42;
  l.url = "https://github.com/acme/w/pull/42";
  l.evidence = LinkEvidence::ToolOutput;
  EXPECT_EQ(fact_json(l),
            R"({"vendor_session_id":"s","source_event_id":null,"stable_turn_index":0,)"
            R"("event_at":0,"host":"github.com","owner":"acme","repo":"w","number":42,)"
            R"("url":"https://github.com/acme/w/pull/42","confidence":"high",)"
            R"("evidence":"tool_output","dropped_sensitive":0})");
}

TEST(FactsJson, EscapesExactlyTheControlCharactersQuoteAndBackslash) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"\"", R"(\")"},
      {"\\", R"(\\)"},
      {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
      {std::string("\0", 1), R"(\u0000)"},
      {"\x01", R"(\u0001)"},
      {"\x1b", R"(\u001b)"},
      {"\x1f", R"(\u001f)"},
      {"\x7f", "\x7f"},
      {"/", "/"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a\tb\nc\x01", R"(a\tb\nc\u0001)"},
  };
  for (const auto& c : cases) {
    StringSink sink;
    write_json_string(sink, c.in);
    EXPECT_EQ(sink.out, "\"" + c.out + "\"") << "input bytes: " << c.in.size();
  }
  // Every other C0 control gets the \u00xx form in lower-case hex.
  for (int ch = 0; ch < 0x20; ++ch) {
    if (ch == '\b' || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r') continue;
    StringSink sink;
    write_json_string(sink, std::string(1, static_cast<char>(ch)));
    char expect[16];
    std::snprintf(expect, sizeof expect, "\"\\u%04x\"", ch);
    EXPECT_EQ(sink.out, expect);
  }
}

TEST(FactsJson, IntegersAtTheEdges) {
  struct Case {
    std::int64_t v;
    const char* out;
  };
  const Case cases[] = {{0, "0"},
                        {-1, "-1"},
                        {9223372036854775807LL, "9223372036854775807"},
                        {-9223372036854775807LL - 1, "-9223372036854775808"}};
  for (const auto& c : cases) {
    StringSink sink;
    write_json_int(sink, c.v);
    EXPECT_EQ(sink.out, c.out);
  }
}

TEST(FactsJson, ThreeWritersAgree) {
  ParsedFacts facts;
  MessageFact m;
  m.vendor_session_id = "s\"1";
  facts.messages.push_back(m);
  m.turn_index = 1;
  m.model = "x\ny";
  facts.messages.push_back(m);
  ToolEventFact t;
  t.repo_relative_paths = {"p"};
  t.command_excerpt = "\xc3\xa9";
  facts.tool_events.push_back(t);
  facts.file_events.push_back(FileEventFact{});
  facts.capability_snapshots.push_back(CapabilitySnapshotFact{});
  facts.pull_request_links.push_back(PullRequestLinkFact{});

  StringSink body;
  serialize_facts(facts, body);
  EXPECT_EQ(facts_json_len(facts), static_cast<std::int64_t>(body.out.size()));

  std::string rebuilt = R"({"messages":[)" + fact_json(facts.messages[0]) + "," +
                        fact_json(facts.messages[1]) + R"(],"tool_events":[)" +
                        fact_json(facts.tool_events[0]) + R"(],"file_events":[)" +
                        fact_json(facts.file_events[0]) + R"(],"capability_snapshots":[)" +
                        fact_json(facts.capability_snapshots[0]) + R"(],"pull_request_links":[)" +
                        fact_json(facts.pull_request_links[0]) + "]}";
  EXPECT_EQ(body.out, rebuilt);
}

TEST(AppendFacts, MovesSourceBehindDestination) {
  auto message = [](std::int64_t turn) {
    MessageFact m;
    m.turn_index = turn;
    return m;
  };
  ParsedFacts dst;
  dst.messages = {message(0), message(1)};
  ParsedFacts src;
  src.messages = {message(7)};
  src.file_events.push_back(FileEventFact{});

  append_facts(dst, ParsedFacts{});
  ASSERT_EQ(dst.messages.size(), 2u);
  EXPECT_TRUE(dst.file_events.empty());

  append_facts(dst, std::move(src));
  ASSERT_EQ(dst.messages.size(), 3u);
  EXPECT_EQ(dst.messages[0].turn_index, 0);
  EXPECT_EQ(dst.messages[2].turn_index, 7);
  EXPECT_EQ(dst.file_events.size(), 1u);
  EXPECT_TRUE(src.empty());  // NOLINT(bugprone-use-after-move): the source is left empty

  ParsedFacts empty;
  ParsedFacts copy = dst;
  append_facts(empty, std::move(copy));
  EXPECT_EQ(empty.messages.size(), 3u);
  EXPECT_EQ(empty.size(), 4u);
}

}  // namespace
}  // namespace wendlow::parser
