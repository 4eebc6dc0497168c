#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wendlow/parser/emitters.hpp"

namespace wendlow::parser {
namespace {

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

std::vector<CapabilitySnapshotFact> emit(const SyncUnit& unit) {
  return emit_codex_capability_snapshots(unit.records, unit);
}

std::string meta(const std::string& payload, const std::string& ts = "2024-05-01T10:00:00Z") {
  return R"({"type":"session_meta","timestamp":")" + ts + R"(","payload":)" + payload + "}";
}

// The expected hashes were computed independently with sha256sum over the exact bytes noted
// beside each one (printf '...' | sha256sum).
struct Want {
  CapabilityKind kind;
  std::int64_t items, bytes, tokens;
  std::string hash;
  std::string label;
};

// printf 'You are a coding agent.' | sha256sum
const char* const kAgentHash =
    "sha256:f415869f0b9f0c8d57a4e51f5e23b472403bda4bf24962262d73aae09068367d";
// printf '{"name":"a"}\n{"name":"b"}' | sha256sum
const char* const kToolsAbHash =
    "sha256:c3b8a6880cb5fc4fac332467873711a004cefd644a8a42dfb9dd7a66d35e8475";

void expect_snapshots(const std::vector<CapabilitySnapshotFact>& got, const std::vector<Want>& want,
                      const std::string& label) {
  ASSERT_EQ(got.size(), want.size()) << label;
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(label + " snapshot " + std::to_string(i));
    const CapabilitySnapshotFact& f = got[i];
    EXPECT_EQ(f.stable_turn_index, static_cast<std::int64_t>(i));
    EXPECT_EQ(f.capability_kind, want[i].kind);
    EXPECT_EQ(f.item_count, want[i].items);
    EXPECT_EQ(f.total_size_bytes, want[i].bytes);
    EXPECT_EQ(f.total_tokens_estimate, want[i].tokens);
    EXPECT_EQ(f.content_hash, want[i].hash);
    EXPECT_EQ(f.redacted_label, want[i].label);
    EXPECT_EQ(f.vendor_session_id, "sess");
    EXPECT_EQ(f.source_snapshot_id, std::nullopt);
    EXPECT_EQ(f.dropped_sensitive, 0);
  }
}

constexpr auto kBase = CapabilityKind::BaseInstructions;
constexpr auto kTools = CapabilityKind::DynamicTools;

TEST(CodexCapabilities, Snapshots) {
  struct Case {
    const char* label;
    std::vector<std::string> lines;
    std::vector<Want> want;
  };
  const Want agent{kBase, 1, 23, 6, kAgentHash, "base instructions"};
  const Want tools_ab{kTools, 2, 25, 7, kToolsAbHash, "2 dynamic tools"};
  const Case cases[] = {
      {"base instructions are trimmed",
       {meta(R"({"base_instructions":"  You are a coding agent.\n"})")},
       {agent}},
      {"base instructions as an object with a text",
       {meta(R"({"base_instructions":{"text":"\u3000You are a coding agent."}})")},
       {agent}},
      {"sizes count bytes, tokens count characters",
       {meta(R"({"base_instructions":"\u00e4\u00f6\u00fc"})")},
       // printf 'äöü' | sha256sum
       {{kBase, 1, 6, 1, "sha256:bc329dbfa029f66476cb633afcd3136c65c840d0003ef6479583c09e64e2c33e",
         "base instructions"}}},
      {"base instructions that give no snapshot; the tools still count",
       {meta(R"({"base_instructions":{"txt":"x"},"dynamic_tools":[{"name":"b"},{"name":"a"}]})"),
        meta(R"({"base_instructions":5})"), meta(R"({"base_instructions":null})"),
        meta(R"({"base_instructions":" \n\t "})"), meta(R"({"base_instructions":{"text":7}})")},
       {tools_ab}},
      {"tool order does not change the hash",
       {meta(R"({"dynamic_tools":[{"name":"a"},{"name":"b"}]})"),
        meta(R"({"dynamic_tools":[{"name":"b"},{"name":"a"}]})")},
       {tools_ab}},
      {"element texts sort by bytes, not by value",
       {meta(R"({"dynamic_tools":[9,"zeta",10]})")},
       // printf '"zeta"\n10\n9' | sha256sum
       {{kTools, 3, 11, 3,
         "sha256:c95cb6a9c7bd88ba0f3f5df4af983ce6a48fcf876d9dfeb224399e57906b996f",
         "3 dynamic tools"}}},
      {"canonical JSON: keys in byte order at every depth, minimal escapes",
       {meta(R"({"dynamic_tools":[{"z":{"z":1,"y":-2},"\u00e9":{},"u":18446744073709551615,)"
             R"("A":[true,null,1.5,"x\n\u0001\u00e9\/"]}]})")},
       // printf '{"A":[true,null,1.5,"x\\n\\u0001\xc3\xa9/"],"u":18446744073709551615,
       //          "z":{"y":-2,"z":1},"\xc3\xa9":{}}' | sha256sum   (one line, 88 bytes)
       {{kTools, 1, 88, 22,
         "sha256:738e0f7050e49f85e345975a68ed33c19c4af79f0fc8dd05941900401c55aac7",
         "1 dynamic tool"}}},
      {"repeated base snapshots are dropped and take no index",
       {meta(R"({"base_instructions":"You are a coding agent.","dynamic_tools":[{"name":"a"}]})"),
        meta(R"({"base_instructions":"You are a coding agent. ","dynamic_tools":)"
             R"([{"name":"a"},{"name":"b"}]})")},
       {agent,
        // printf '{"name":"a"}' | sha256sum
        {kTools, 1, 12, 3,
         "sha256:d9d719b27480b55cd4918020e7473e716ed3569c8adafe926cf9b10b4f8ef064",
         "1 dynamic tool"},
        tools_ab}},
      {"the same hash under two kinds is two snapshots",
       {meta(R"({"base_instructions":"{\"name\":\"a\"}","dynamic_tools":[{"name":"a"}]})")},
       {{kBase, 1, 12, 3, "sha256:d9d719b27480b55cd4918020e7473e716ed3569c8adafe926cf9b10b4f8ef064",
         "base instructions"},
        {kTools, 1, 12, 3,
         "sha256:d9d719b27480b55cd4918020e7473e716ed3569c8adafe926cf9b10b4f8ef064",
         "1 dynamic tool"}}},
      {"empty or missing tools and other capabilities give nothing",
       {meta(R"({"dynamic_tools":[]})"), meta(R"({"dynamic_tools":{"name":"a"}})"),
        meta(R"({"mcp_servers":{"s":{}}})")},
       {}},
      {"only session_meta records with a payload object count",
       {R"({"type":"session_meta","payload":"You are a coding agent."})",
        R"({"type":"turn_context","payload":{"base_instructions":"You are a coding agent."}})",
        R"({"payload":{"base_instructions":"You are a coding agent."}})", R"("session_meta")"},
       {}},
  };
  for (const auto& c : cases) expect_snapshots(emit(unit_of(c.lines)), c.want, c.label);
}

TEST(CodexCapabilities, EventTimes) {
  struct Case {
    const char* label;
    std::string line;
    std::optional<std::int64_t> started_at;
    std::int64_t want;
  };
  const std::string payload = R"({"base_instructions":"x"})";
  const Case cases[] = {
      {"the record's time", meta(payload, "2024-05-01T10:00:00.5Z"), 7, 1714557600500},
      {"an unusable time falls back to the session start", meta(payload, "yesterday"), 7, 7},
      {"no time and no session start", R"({"type":"session_meta","payload":)" + payload + "}",
       std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto unit = unit_of({c.line});
    unit.vendor_started_at = c.started_at;
    const auto facts = emit(unit);
    ASSERT_EQ(facts.size(), 1u) << c.label;
    EXPECT_EQ(facts[0].event_at, c.want) << c.label;
  }
}

TEST(CodexCapabilities, BaseBeforeToolsWithinARecord) {
  const auto facts = emit(unit_of(
      {meta(R"({"dynamic_tools":[{"name":"a"}],"base_instructions":"You are a coding agent."})")}));
  ASSERT_EQ(facts.size(), 2u);
  EXPECT_EQ(facts[0].capability_kind, kBase);
  EXPECT_EQ(facts[1].capability_kind, kTools);
  EXPECT_EQ(fact_json(facts[1]),
            R"({"vendor_session_id":"sess","source_snapshot_id":null,"stable_turn_index":1,)"
            R"("event_at":1714557600000,"capability_kind":"dynamic_tools","item_count":1,)"
            R"("total_size_bytes":12,"total_tokens_estimate":3,"content_hash":)"
            R"("sha256:d9d719b27480b55cd4918020e7473e716ed3569c8adafe926cf9b10b4f8ef064",)"
            R"("redacted_label":"1 dynamic tool","dropped_sensitive":0})");
}

}  // namespace
}  // namespace wendlow::parser
