#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wendlow/parser/emitters.hpp"
#include "wendlow/parser/json.hpp"

namespace wendlow::parser {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

SyncUnit unit_of(std::initializer_list<std::string_view> lines) {
  SyncUnit unit;
  unit.vendor_session_id = "sess";
  for (std::string_view line : lines) {
    auto record = decode_record(line);
    EXPECT_TRUE(record) << line;
    if (record) unit.records.push_back(std::move(*record));
  }
  return unit;
}

std::vector<MessageFact> emit(const SyncUnit& unit) {
  return emit_claude_messages(unit.records, unit);
}

TEST(ClaudeMessages, ReplyOverSeveralRecordsGivesOneFactWithFirstRecordAndFirstUsage) {
  SyncUnit unit = unit_of({
      R"({"type":"user","uuid":"u1","timestamp":"2024-01-01T00:00:00Z","message":{"content":"hi"}})",
      R"({"type":"assistant","uuid":"a1","timestamp":"2024-01-01T00:00:01Z","isSidechain":true,)"
      R"("message":{"id":"m1","model":"model-a","content":[{"type":"text","text":"x"}]}})",
      R"({"type":"assistant","timestamp":"2024-01-01T00:00:02Z","isSidechain":false,)"
      R"("message":{"id":"m1","model":"model-b","usage":{"input_tokens":3,"output_tokens":4,)"
      R"("cache_read_input_tokens":5,"cache_creation_input_tokens":6,)"
      R"("cache_creation":{"ephemeral_5m_input_tokens":1,"ephemeral_1h_input_tokens":2}},)"
      R"("content":[{"type":"tool_use","id":"t1","name":"Agent","input":{}}]}})",
      R"({"type":"assistant","message":{"id":"m1","usage":{"input_tokens":99,"output_tokens":99}},)"
      R"("content":[]})",
  });
  unit.vendor_started_at = 42;
  unit.agent_depth = 2;
  unit.agent_id = "agent";
  unit.normalized_git_remote = "github.com/acme/widgets";
  unit.repo_path_fallback = "widgets";
  unit.git_branch = "main";
  unit.git_head_sha = "abc";

  const auto facts = emit(unit);
  ASSERT_EQ(facts.size(), 2u);

  const MessageFact& user = facts[0];
  EXPECT_EQ(user.vendor_message_id, "u1");
  EXPECT_EQ(user.turn_index, 0);
  EXPECT_EQ(user.role, MessageRole::User);
  EXPECT_EQ(user.event_at, 1704067200000);
  EXPECT_EQ(user.token_coverage, TokenCoverage::Missing);
  EXPECT_EQ(user.cache_coverage, CacheCoverage::Missing);
  EXPECT_FALSE(user.is_subagent_spawn);

  const MessageFact& reply = facts[1];
  EXPECT_EQ(reply.vendor_session_id, "sess");
  EXPECT_EQ(reply.vendor_message_id, "m1");
  EXPECT_EQ(reply.turn_index, 1);
  EXPECT_EQ(reply.role, MessageRole::Assistant);
  EXPECT_EQ(reply.event_at, 1704067201000);
  EXPECT_EQ(reply.model, "model-a");
  EXPECT_TRUE(reply.is_sidechain);
  EXPECT_TRUE(reply.is_subagent_spawn);
  EXPECT_EQ(reply.input_tokens, 3);
  EXPECT_EQ(reply.output_tokens, 4);
  EXPECT_EQ(reply.cache_read_tokens, 5);
  EXPECT_EQ(reply.cache_creation_tokens, 6);
  EXPECT_EQ(reply.cache_creation_5m_tokens, 1);
  EXPECT_EQ(reply.cache_creation_1h_tokens, 2);
  EXPECT_EQ(reply.reasoning_tokens, 0);
  EXPECT_EQ(reply.token_coverage, TokenCoverage::Full);
  EXPECT_EQ(reply.cache_coverage, CacheCoverage::Full);

  for (const MessageFact& f : facts) {
    EXPECT_EQ(f.agent_depth, 2);
    EXPECT_EQ(f.agent_id, "agent");
    EXPECT_EQ(f.normalized_git_remote, "github.com/acme/widgets");
    EXPECT_EQ(f.repo_path_fallback, "widgets");
    EXPECT_EQ(f.git_branch, "main");
    EXPECT_EQ(f.git_head_sha, "abc");
    EXPECT_EQ(f.vendor_started_at, 42);
    EXPECT_EQ(f.dropped_sensitive, 0);
  }
}

TEST(ClaudeMessages, OnlyExactAgentOrTaskToolUseMarksASpawn) {
  struct Case {
    std::string name;
    bool spawn;
  };
  const Case cases[] = {{"Agent", true}, {"Task", true},      {"agent", false},
                        {"Tasks", false}, {"SubAgent", false}, {"Bash", false}};
  for (const Case& c : cases) {
    const std::string call = R"({"type":"assistant","message":{"id":"m","content":[)"
                             R"({"type":"tool_use","id":"t","name":")" +
                             c.name + R"("}]}})";
    const SyncUnit unit = unit_of({R"({"type":"assistant","message":{"id":"m","content":[]}})",
                                   call});
    const auto facts = emit(unit);
    ASSERT_EQ(facts.size(), 1u) << c.name;
    EXPECT_EQ(facts[0].is_subagent_spawn, c.spawn) << c.name;
  }
}

TEST(ClaudeMessages, RecordsWithoutTextOrIdYieldNothingAndUseNoTurn) {
  const SyncUnit unit = unit_of({
      // tool results only: no fact
      R"({"type":"user","uuid":"u0","message":{"content":[{"type":"tool_result","tool_use_id":"t"}]}})",
      // an image only: no fact
      R"({"type":"user","message":{"content":[{"type":"image"}]}})",
      // a tool result beside a text block: one fact
      R"({"type":"user","uuid":"u1","message":{"content":[{"type":"tool_result"},{"type":"text"}]}})",
      // no message id, a numeric one, no message at all
      R"({"type":"assistant","message":{"content":[]}})",
      R"({"type":"assistant","message":{"id":7,"content":[]}})",
      R"({"type":"assistant"})",
      // other record types
      R"({"type":"system","message":{"id":"s","content":"x"}})",
      R"({"type":"summary","message":{"content":"x"}})",
      R"({"message":{"id":"n","content":"x"}})",
      R"(["type","user"])",
      // a user text with a numeric uuid: a fact without a message id
      R"({"type":"user","uuid":5,"message":{"content":"plain"}})",
      R"({"type":"assistant","message":{"id":"m2"}})",
  });
  const auto facts = emit(unit);
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[0].vendor_message_id, "u1");
  EXPECT_EQ(facts[0].turn_index, 0);
  EXPECT_EQ(facts[1].vendor_message_id, std::nullopt);
  EXPECT_EQ(facts[1].role, MessageRole::User);
  EXPECT_EQ(facts[1].turn_index, 1);
  EXPECT_EQ(facts[2].vendor_message_id, "m2");
  EXPECT_EQ(facts[2].turn_index, 2);
  EXPECT_EQ(facts[2].token_coverage, TokenCoverage::Missing);
}

TEST(ClaudeMessages, TokenCountsAcceptOnlyInt64IntegersAndSaturate) {
  struct Case {
    std::string usage;
    std::int64_t input, cache_creation, five_minutes, one_hour;
  };
  const std::string max = std::to_string(kMax), min = std::to_string(kMin);
  const Case cases[] = {
      {R"("cache_creation":{"ephemeral_5m_input_tokens":10,"ephemeral_1h_input_tokens":5})", 0,
       15, 10, 5},
      {R"("cache_creation_input_tokens":7,)"
       R"("cache_creation":{"ephemeral_5m_input_tokens":10,"ephemeral_1h_input_tokens":5})",
       0, 7, 10, 5},
      {R"("input_tokens":12.0,"cache_creation_input_tokens":"12")", 0, 0, 0, 0},
      {R"("input_tokens":"12","cache_creation":"big")", 0, 0, 0, 0},
      {R"("input_tokens":9223372036854775808,"cache_creation_input_tokens":3.5,)"
       R"("cache_creation":{"ephemeral_5m_input_tokens":2,"ephemeral_1h_input_tokens":1e3})",
       0, 2, 2, 0},
      {R"("input_tokens":-4)", -4, 0, 0, 0},
      {R"("cache_creation":{"ephemeral_5m_input_tokens":)" + max +
           R"(,"ephemeral_1h_input_tokens":)" + max + "}",
       0, kMax, kMax, kMax},
      {R"("cache_creation":{"ephemeral_5m_input_tokens":)" + min +
           R"(,"ephemeral_1h_input_tokens":-1})",
       0, kMin, kMin, -1},
  };
  for (const Case& c : cases) {
    const std::string line =
        R"({"type":"assistant","message":{"id":"m","usage":{)" + c.usage + "}}}";
    const SyncUnit unit = unit_of({line});
    const auto facts = emit(unit);
    ASSERT_EQ(facts.size(), 1u) << c.usage;
    EXPECT_EQ(facts[0].input_tokens, c.input) << c.usage;
    EXPECT_EQ(facts[0].cache_creation_tokens, c.cache_creation) << c.usage;
    EXPECT_EQ(facts[0].cache_creation_5m_tokens, c.five_minutes) << c.usage;
    EXPECT_EQ(facts[0].cache_creation_1h_tokens, c.one_hour) << c.usage;
    EXPECT_EQ(facts[0].token_coverage, TokenCoverage::Full) << c.usage;
  }
}

TEST(ClaudeMessages, EventTimeFallsBackToSessionStartThenZero) {
  struct Case {
    std::string timestamp_member;
    std::optional<std::int64_t> started_at;
    std::int64_t event_at;
  };
  const Case cases[] = {
      {R"("timestamp":"1970-01-01T00:00:01.5Z",)", 9, 1500},
      {"", 9, 9},
      {"", std::nullopt, 0},
      {R"("timestamp":"yesterday",)", 9, 9},
      {R"("timestamp":1000,)", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SyncUnit unit = unit_of({"{" + c.timestamp_member + R"("type":"user","message":{"content":"x"}})"});
    unit.vendor_started_at = c.started_at;
    const auto facts = emit(unit);
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0].event_at, c.event_at) << c.timestamp_member;
    EXPECT_EQ(facts[0].vendor_started_at, c.started_at);
  }
}

TEST(ClaudeMessages, EachUnitNumbersItsOwnTurnsAndUsesItsOwnUsage) {
  // One reply straddles two units: each unit yields it once, with the usage found in that unit.
  const SyncUnit first = unit_of({
      R"({"type":"user","message":{"content":"q"}})",
      R"({"type":"assistant","message":{"id":"m","content":[]}})",
  });
  const SyncUnit second = unit_of({
      R"({"type":"assistant","message":{"id":"m","usage":{"output_tokens":8},"content":[]}})",
  });
  const auto a = emit(first);
  const auto b = emit(second);
  const auto again = emit(first);
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[1].turn_index, 1);
  EXPECT_EQ(a[1].output_tokens, 0);
  EXPECT_EQ(a[1].token_coverage, TokenCoverage::Missing);
  EXPECT_EQ(b[0].turn_index, 0);
  EXPECT_EQ(b[0].output_tokens, 8);
  EXPECT_EQ(b[0].token_coverage, TokenCoverage::Full);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].turn_index, 0);
  EXPECT_TRUE(emit(unit_of({})).empty());
}

}  // namespace
}  // namespace wendlow::parser
