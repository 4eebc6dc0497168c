#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "wendlow/parser/emitters.hpp"

namespace wendlow::parser {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

SyncUnit unit_of(const std::vector<std::string>& lines) {
  SyncUnit unit;
  unit.vendor_session_id = "sess";
  for (const auto& line : lines) {
    auto record = decode_record(line);
    EXPECT_TRUE(record) << line;
    if (record) unit.records.push_back(std::move(*record));
  }
  return unit;
}

std::vector<MessageFact> emit(const SyncUnit& unit) {
  return emit_codex_messages(unit.records, unit);
}

// Record builders for the shapes the emitter reads.
std::string user(const std::string& ts = "2024-05-01T10:00:00Z") {
  return R"({"type":"response_item","timestamp":")" + ts +
         R"(","payload":{"type":"message","role":"user","content":[]}})";
}
std::string assistant(const std::string& ts = "2024-05-01T10:00:01Z") {
  return R"({"type":"response_item","timestamp":")" + ts +
         R"(","payload":{"type":"message","role":"assistant"}})";
}
std::string item(const std::string& payload_type) {
  return R"({"type":"response_item","timestamp":"2024-05-01T10:00:02Z","payload":{"type":")" +
         payload_type + R"("}})";
}
std::string usage_json(std::int64_t in, std::int64_t cached, std::int64_t out, std::int64_t reason,
                       std::int64_t total) {
  return R"({"input_tokens":)" + std::to_string(in) + R"(,"cached_input_tokens":)" +
         std::to_string(cached) + R"(,"output_tokens":)" + std::to_string(out) +
         R"(,"reasoning_output_tokens":)" + std::to_string(reason) + R"(,"total_tokens":)" +
         std::to_string(total) + "}";
}
std::string token_count(const std::string& total, const std::string& last = "",
                        const std::string& ts = "2024-05-01T10:00:03Z") {
  std::string info = R"({"total_token_usage":)" + total;
  if (!last.empty()) info += R"(,"last_token_usage":)" + last;
  info += "}";
  return R"({"type":"event_msg","timestamp":")" + ts +
         R"(","payload":{"type":"token_count","info":)" + info + "}}";
}
std::string totals(std::int64_t in, std::int64_t cached, std::int64_t out, std::int64_t reason,
                   std::int64_t total) {
  return token_count(usage_json(in, cached, out, reason, total));
}

struct Usage {
  std::int64_t input, cache_read, output, reasoning;
  bool operator==(const Usage&) const = default;
};
struct Want {
  MessageRole role;
  std::optional<Usage> usage;
};

void expect_facts(const std::vector<MessageFact>& got, const std::vector<Want>& want,
                  const std::string& label) {
  ASSERT_EQ(got.size(), want.size()) << label;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const MessageFact& f = got[i];
    SCOPED_TRACE(label + " fact " + std::to_string(i));
    EXPECT_EQ(f.turn_index, static_cast<std::int64_t>(i));
    EXPECT_EQ(f.role, want[i].role);
    const Usage u{f.input_tokens, f.cache_read_tokens, f.output_tokens, f.reasoning_tokens};
    if (want[i].usage) {
      EXPECT_EQ(u, *want[i].usage);
      EXPECT_EQ(f.token_coverage, TokenCoverage::Full);
      EXPECT_EQ(f.cache_coverage, CacheCoverage::Full);
    } else {
      EXPECT_EQ(u, (Usage{0, 0, 0, 0}));
      EXPECT_EQ(f.token_coverage, TokenCoverage::Missing);
      EXPECT_EQ(f.cache_coverage, CacheCoverage::Missing);
    }
    EXPECT_EQ(f.cache_creation_tokens, 0);
    EXPECT_EQ(f.cache_creation_5m_tokens, 0);
    EXPECT_EQ(f.cache_creation_1h_tokens, 0);
  }
}

constexpr auto U = MessageRole::User;
constexpr auto A = MessageRole::Assistant;

TEST(CodexMessages, EntryPlanning) {
  struct Case {
    const char* label;
    std::vector<std::string> lines;
    std::vector<Want> want;
  };
  const Case cases[] = {
      {"assistant items fold into the token count",
       {user(), item("reasoning"), item("function_call"), assistant(), totals(600, 0, 400, 0, 1000),
        user()},
       {{U, {}}, {A, Usage{600, 0, 400, 0}}, {U, {}}}},
      {"no token counts", {user(), assistant(), user()}, {{U, {}}, {A, {}}, {U, {}}}},
      {"a repeated total changes nothing and keeps the pending item",
       {user(), totals(10, 0, 0, 0, 1000), assistant(), totals(10, 0, 0, 0, 1000)},
       {{U, {}}, {A, Usage{10, 0, 0, 0}}, {A, {}}}},
      {"a repeated total keeps the old baseline, whatever its members say",
       {totals(10, 0, 0, 0, 1000), totals(50, 0, 9, 0, 1000), totals(60, 0, 0, 0, 1100)},
       {{A, Usage{10, 0, 0, 0}}, {A, Usage{50, 0, 0, 0}}}},
      {"totals that rise give the differences",
       {totals(100, 40, 10, 5, 150), totals(300, 100, 30, 5, 430)},
       {{A, Usage{60, 40, 10, 5}}, {A, Usage{140, 60, 20, 0}}}},
      {"a cached difference above the input difference gives input 0",
       {totals(100, 0, 0, 0, 100), totals(110, 50, 0, 0, 160)},
       {{A, Usage{100, 0, 0, 0}}, {A, Usage{0, 50, 0, 0}}}},
      {"member differences below 0 are floored",
       {totals(100, 0, 50, 9, 150), totals(120, 0, 40, 3, 160)},
       {{A, Usage{100, 0, 50, 9}}, {A, Usage{20, 0, 0, 0}}}},
      {"a falling total takes the last usage and becomes the baseline",
       {totals(300, 100, 30, 5, 430),
        token_count(usage_json(150, 40, 10, 0, 200), usage_json(50, 20, 7, 3, 80)),
        totals(180, 40, 20, 0, 250)},
       {{A, Usage{200, 100, 30, 5}}, {A, Usage{30, 20, 7, 3}}, {A, Usage{30, 0, 10, 0}}}},
      {"a falling total without a last usage has no usage",
       {totals(1, 0, 0, 0, 430), totals(1, 0, 0, 0, 200)},
       {{A, Usage{1, 0, 0, 0}}, {A, {}}}},
      {"a falling total clears the pending item",
       {totals(1, 0, 0, 0, 430), assistant(), totals(1, 0, 0, 0, 200)},
       {{A, Usage{1, 0, 0, 0}}, {A, {}}}},
      {"info null, info without totals and a zero first total are ignored",
       {assistant(), R"({"type":"event_msg","payload":{"type":"token_count","info":null}})",
        R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{}}}})",
        totals(0, 0, 0, 0, 0)},
       {{A, {}}}},
      {"developer and system messages are not messages",
       {R"({"type":"response_item","payload":{"type":"message","role":"developer"}})",
        R"({"type":"response_item","payload":{"type":"message","role":"system"}})",
        R"({"type":"response_item","payload":{"type":"message"}})"},
       {}},
      {"response items without a message payload are assistant items",
       {user(), R"({"type":"response_item"})", user(), R"({"type":"response_item","payload":{}})"},
       {{U, {}}, {A, {}}, {U, {}}, {A, {}}}},
      {"other records are ignored",
       {R"([1,2])", R"({"type":7,"payload":{"type":"message","role":"user"}})",
        R"({"type":"event_msg","payload":{"type":"agent_message"}})",
        R"({"type":"turn_context","payload":{"model":"m"}})",
        R"({"payload":{"type":"message","role":"user"}})"},
       {}},
      {"a trailing assistant item gives one fact", {assistant()}, {{A, {}}}},
      {"token values that are not integers count as 0",
       {token_count(R"({"input_tokens":12.0,"output_tokens":"7","cached_input_tokens":)"
                    R"(9223372036854775808,"reasoning_output_tokens":2,"total_tokens":5})")},
       {{A, Usage{0, 0, 0, 2}}}},
      {"a total that is not an integer compares as 0",
       {totals(5, 0, 0, 0, 5), token_count(R"({"input_tokens":9,"total_tokens":10.5})")},
       {{A, Usage{5, 0, 0, 0}}, {A, {}}}},
  };
  for (const auto& c : cases) expect_facts(emit(unit_of(c.lines)), c.want, c.label);
}

TEST(CodexMessages, UsageArithmeticSaturates) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Baseline members at the bottom of the range, new totals at the top: every difference
  // overflows int64 and must saturate rather than wrap.
  const auto unit = unit_of({
      totals(kMin, kMin, kMin, kMin, 1),
      totals(kMax, kMax, kMax, kMax, 2),
      // A falling total: last usage input minus cached overflows upwards, then downwards.
      token_count(usage_json(0, 0, 0, 0, 1), usage_json(kMax, -5, 1, 1, 0)),
      token_count(usage_json(0, 0, 0, 0, 0), usage_json(kMin, 5, -3, -4, 0)),
  });
  expect_facts(emit(unit),
               {{A, Usage{0, 0, 0, 0}},  // kMin - 0 floors to 0 everywhere
                {A, Usage{0, kMax, kMax, kMax}},
                {A, Usage{kMax, -5, 1, 1}},
                {A, Usage{0, 5, -3, -4}}},
               "saturation");
}

TEST(CodexMessages, ModelOfTheLatestTurnContext) {
  const auto unit = unit_of({
      user(),
      R"({"type":"turn_context","payload":{"model":"model-a"}})",
      user(),
      R"({"type":"turn_context","payload":{"model":7}})",  // not a text: keeps model-a
      assistant(),
      R"({"type":"turn_context","payload":{"model":"model-b"}})",
      assistant(),
      totals(1, 0, 0, 0, 1),
  });
  const auto facts = emit(unit);
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[0].model, "");         // before any turn_context
  EXPECT_EQ(facts[1].model, "model-a");  // user
  // The assistant items fold into the token count, which comes after model-b.
  EXPECT_EQ(facts[2].model, "model-b");

  // A pending assistant item flushed by a later user takes the model at its own record.
  const auto flushed = emit(unit_of({
      R"({"type":"turn_context","payload":{"model":"model-a"}})",
      assistant(),
      R"({"type":"turn_context","payload":{"model":"model-b"}})",
      user(),
  }));
  ASSERT_EQ(flushed.size(), 2u);
  EXPECT_EQ(flushed[0].model, "model-a");
  EXPECT_EQ(flushed[1].model, "model-b");
}

TEST(CodexMessages, EventTimes) {
  struct Case {
    const char* label;
    std::optional<std::int64_t> started_at;
    std::vector<std::string> lines;
    std::vector<std::int64_t> want;
  };
  const Case cases[] = {
      {"each fact takes its source record's time",
       std::nullopt,
       {user("2024-05-01T10:00:00Z"), assistant("2024-05-01T10:00:05.250Z"),
        user("2024-05-01T10:01:00Z"), assistant("2024-05-01T10:01:01Z"),
        token_count(usage_json(1, 0, 0, 0, 1), "", "2024-05-01T10:01:02Z")},
       {1714557600000, 1714557605250, 1714557660000, 1714557662000}},
      {"no usable time falls back to the session start",
       1700000000000,
       {user("not a time"), R"({"type":"response_item","timestamp":5,"payload":{}})"},
       {1700000000000, 1700000000000}},
      {"no time at all gives 0",
       std::nullopt,
       {R"({"type":"response_item","payload":{"type":"message","role":"user"}})"},
       {0}},
  };
  for (const auto& c : cases) {
    auto unit = unit_of(c.lines);
    unit.vendor_started_at = c.started_at;
    const auto facts = emit(unit);
    ASSERT_EQ(facts.size(), c.want.size()) << c.label;
    for (std::size_t i = 0; i < facts.size(); ++i) {
      EXPECT_EQ(facts[i].event_at, c.want[i]) << c.label << " fact " << i;
    }
  }
}

TEST(CodexMessages, UnitFieldsAndFixedValues) {
  auto unit = unit_of({user(), assistant()});
  unit.vendor_started_at = 42;
  unit.agent_id = "agent";
  unit.normalized_git_remote = "github.com/o/r";
  unit.repo_path_fallback = "/repo";
  unit.git_branch = "main";
  unit.git_head_sha = "abc";
  unit.agent_depth = 3;  // never copied for this source
  for (const MessageFact& f : emit(unit)) {
    EXPECT_EQ(f.vendor_session_id, "sess");
    EXPECT_EQ(f.vendor_message_id, std::nullopt);
    EXPECT_EQ(f.agent_depth, 0);
    EXPECT_FALSE(f.is_subagent_spawn);
    EXPECT_FALSE(f.is_sidechain);
    EXPECT_EQ(f.agent_id, "agent");
    EXPECT_EQ(f.normalized_git_remote, "github.com/o/r");
    EXPECT_EQ(f.repo_path_fallback, "/repo");
    EXPECT_EQ(f.git_branch, "main");
    EXPECT_EQ(f.git_head_sha, "abc");
    EXPECT_EQ(f.vendor_started_at, 42);
    EXPECT_EQ(f.dropped_sensitive, 0);
  }
  unit.vendor_started_at.reset();
  EXPECT_EQ(emit(unit).at(0).vendor_started_at, std::nullopt);
}

TEST(CodexMessages, EachUnitStartsAfresh) {
  const auto unit = unit_of({totals(100, 0, 0, 0, 100), user()});
  const auto first = emit(unit);
  const auto second = emit(unit);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].input_tokens, 100);  // the baseline starts at zero again
  EXPECT_EQ(second[1].turn_index, 1);
  EXPECT_EQ(fact_json(first[0]), fact_json(second[0]));
  EXPECT_TRUE(emit(unit_of({})).empty());
}

}  // namespace
}  // namespace wendlow::parser
