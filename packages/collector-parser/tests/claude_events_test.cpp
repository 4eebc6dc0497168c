#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wendlow/parser/emitters.hpp"
#include "wendlow/parser/json.hpp"

namespace wendlow::parser {
namespace {

SyncUnit unit_of(std::initializer_list<std::string_view> lines) {
  SyncUnit unit;
  unit.vendor_session_id = "sess";
  unit.cwd = "/repo";
  for (std::string_view line : lines) {
    auto record = decode_record(line);
    EXPECT_TRUE(record) << line;
    if (record) unit.records.push_back(std::move(*record));
  }
  return unit;
}

std::vector<ToolEventFact> tools(const SyncUnit& unit) {
  return emit_claude_tool_events(unit.records, unit);
}
std::vector<FileEventFact> files(const SyncUnit& unit) {
  return emit_claude_file_events(unit.records, unit);
}

constexpr std::string_view kCall =
    R"({"type":"assistant","timestamp":"1970-01-01T00:00:02Z","message":{"id":"m1","content":[)"
    R"({"type":"tool_use","id":"t1","name":"Bash","input":{"command":"grep -rn needle src"}}]}})";

TEST(ClaudeToolEvents, OutcomeComesFromTheMatchingToolResult) {
  struct Case {
    std::string name;
    std::string result;  // the user record that answers t1; empty: none in the unit
    ToolStatus status;
    std::optional<std::int64_t> duration;
    std::string error_excerpt;
    ErrorCategoryCoverage coverage;
    ErrorCategory category;
  };
  const Case cases[] = {
      {"no result", "", ToolStatus::Unknown, std::nullopt, "",
       ErrorCategoryCoverage::NotApplicable, ErrorCategory::Unknown},
      {"success with stderr",
       R"({"type":"user","toolUseResult":{"durationMs":1500,"stderr":"warning: x"},)"
       R"("message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":"ok"}]}})",
       ToolStatus::Success, 1500, "", ErrorCategoryCoverage::NotApplicable,
       ErrorCategory::Unknown},
      // An interrupted call keeps its duration, but neither its error flag nor its text counts.
      {"interrupted error",
       R"({"type":"user","toolUseResult":{"interrupted":true,"durationMs":9000,)"
       R"("stderr":"no such file or directory"},)"
       R"("message":{"content":[{"type":"tool_result","tool_use_id":"t1","is_error":true}]}})",
       ToolStatus::Unknown, 9000, "", ErrorCategoryCoverage::NotApplicable,
       ErrorCategory::Unknown},
      {"failure uses stderr over content",
       R"({"type":"user","toolUseResult":{"durationMs":1500.5,"stderr":"  ENOENT: open x \n"},)"
       R"("message":{"content":[{"type":"tool_result","tool_use_id":"t1","is_error":true,)"
       R"("content":"Permission denied"}]}})",
       ToolStatus::Failure, std::nullopt, "ENOENT: open x", ErrorCategoryCoverage::Classified,
       ErrorCategory::MissingFile},
      {"blank stderr falls back to the content text",
       R"({"type":"user","toolUseResult":{"stderr":"  "},)"
       R"("message":{"content":[{"type":"tool_result","tool_use_id":"t1","is_error":true,)"
       R"("content":" Permission denied "}]}})",
       ToolStatus::Failure, std::nullopt, "Permission denied", ErrorCategoryCoverage::Classified,
       ErrorCategory::Other},
      {"content array joined, tool result details not an object",
       R"({"type":"user","toolUseResult":"Error: bad",)"
       R"("message":{"content":[{"type":"tool_result","tool_use_id":"t1","is_error":true,)"
       R"("content":[{"type":"text","text":"File too large"},{"text":7},"x",)"
       R"({"type":"image","text":"file not found"}]}]}})",
       ToolStatus::Failure, std::nullopt, "File too large\nfile not found",
       ErrorCategoryCoverage::Classified, ErrorCategory::MissingFile},
      {"failure without any text",
       R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1",)"
       R"("is_error":true,"content":[]}]}})",
       ToolStatus::Failure, std::nullopt, "", ErrorCategoryCoverage::Unknown,
       ErrorCategory::Unknown},
      {"the later of two results decides",
       R"({"type":"user","message":{"content":[)"
       R"({"type":"tool_result","tool_use_id":"t1","is_error":true,"content":"boom"},)"
       R"({"type":"tool_result","tool_use_id":"t1","is_error":"yes","content":"fine"}]}})",
       ToolStatus::Success, std::nullopt, "", ErrorCategoryCoverage::NotApplicable,
       ErrorCategory::Unknown},
  };
  for (const Case& c : cases) {
    const SyncUnit unit = c.result.empty() ? unit_of({kCall}) : unit_of({kCall, c.result});
    const auto facts = tools(unit);
    ASSERT_EQ(facts.size(), 1u) << c.name;
    const ToolEventFact& f = facts[0];
    EXPECT_EQ(f.status, c.status) << c.name;
    EXPECT_EQ(f.duration_ms, c.duration) << c.name;
    EXPECT_EQ(f.error_excerpt, c.error_excerpt) << c.name;
    EXPECT_EQ(f.error_category_coverage, c.coverage) << c.name;
    EXPECT_EQ(f.error_category, c.category) << c.name;
    EXPECT_EQ(f.exit_code, std::nullopt) << c.name;
  }
}

TEST(ClaudeToolEvents, FillsIdentityCommandSignalsAndPath) {
  const SyncUnit unit = unit_of({
      kCall,
      R"({"type":"assistant","message":{"id":"m2","content":[)"
      R"({"type":"tool_use","id":"t2","name":"Read","input":{"file_path":"/repo/src/main.cpp"}},)"
      R"({"type":"tool_use","id":"t3","input":{"file_path":"/etc/passwd","command":7}},)"
      R"({"type":"tool_use","id":"t4","name":"Bash","input":"ls"}]}})",
  });
  const auto facts = tools(unit);
  ASSERT_EQ(facts.size(), 4u);

  const ToolEventFact& grep = facts[0];
  EXPECT_EQ(grep.vendor_session_id, "sess");
  EXPECT_EQ(grep.vendor_message_id, "m1");
  EXPECT_EQ(grep.tool_use_id, "t1");
  EXPECT_EQ(grep.source_block_index, 0);
  EXPECT_EQ(grep.event_at, 2000);
  EXPECT_EQ(grep.tool_name, "Bash");
  EXPECT_EQ(grep.command_program, "grep");
  EXPECT_EQ(grep.command_family, "grep");
  EXPECT_EQ(grep.command_subcommand, "");
  EXPECT_TRUE(grep.is_navigation);
  EXPECT_EQ(grep.navigation_kind, NavigationKind::Search);
  EXPECT_EQ(grep.navigation_hint_coverage, NavigationHintCoverage::Structured);
  EXPECT_EQ(grep.navigation_pattern_hint, "needle");
  EXPECT_EQ(grep.navigation_path_hint, "src");
  EXPECT_EQ(grep.command_excerpt, "grep -rn needle src");
  EXPECT_TRUE(grep.repo_relative_paths.empty());

  const ToolEventFact& read = facts[1];
  EXPECT_EQ(read.source_block_index, 0);
  EXPECT_EQ(read.event_at, 0);
  EXPECT_EQ(read.repo_relative_paths, std::vector<std::string>{"src/main.cpp"});
  EXPECT_EQ(read.command_program, "");
  EXPECT_EQ(read.command_excerpt, "");
  EXPECT_FALSE(read.is_navigation);
  EXPECT_EQ(read.navigation_hint_coverage, NavigationHintCoverage::NotApplicable);

  const ToolEventFact& unnamed = facts[2];
  EXPECT_EQ(unnamed.tool_name, "");
  EXPECT_EQ(unnamed.source_block_index, 1);
  EXPECT_EQ(unnamed.repo_relative_paths, std::vector<std::string>{"outside_repo"});
  EXPECT_EQ(unnamed.command_excerpt, "");

  EXPECT_EQ(facts[3].source_block_index, 2);
  EXPECT_EQ(facts[3].command_excerpt, "");
}

TEST(ClaudeEvents, BlocksAreNumberedPerMessageIdAcrossRecords) {
  const SyncUnit unit = unit_of({
      R"({"type":"assistant","message":{"id":"m","content":[{"type":"text","text":"x"}]}})",
      // no message id: its blocks are neither numbered nor emitted
      R"({"type":"assistant","message":{"content":[)"
      R"({"type":"tool_use","id":"x","name":"Read","input":{"file_path":"a"}}]}})",
      R"({"type":"assistant","message":{"id":5,"content":[)"
      R"({"type":"tool_use","id":"y","name":"Read","input":{"file_path":"a"}}]}})",
      R"({"type":"assistant","message":{"id":"other","content":[)"
      R"({"type":"tool_use","id":"o","name":"Edit","input":{"file_path":"/repo/o.txt"}}]}})",
      R"({"type":"assistant","message":{"id":"m","content":[)"
      R"({"type":"tool_use","id":"t","name":"Bash","input":{"command":"ls"}}]}})",
      R"({"type":"assistant","timestamp":"1970-01-01T00:00:03Z","message":{"id":"m","content":[)"
      R"({"type":"tool_use","id":"r","name":"Read","input":{"file_path":"/repo/b.txt"}},)"
      R"({"type":"tool_use","id":"r","name":"Read","input":{"file_path":"/elsewhere/c"}}]}})",
  });
  const auto events = tools(unit);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].tool_use_id, "o");
  EXPECT_EQ(events[0].source_block_index, 0);
  EXPECT_EQ(events[1].tool_use_id, "t");
  EXPECT_EQ(events[1].source_block_index, 1);
  EXPECT_EQ(events[2].tool_use_id, "r");
  EXPECT_EQ(events[2].source_block_index, 2);
  EXPECT_EQ(events[3].tool_use_id, "r");  // a repeated tool_use id gives a second event
  EXPECT_EQ(events[3].source_block_index, 3);

  const auto file_events = files(unit);
  ASSERT_EQ(file_events.size(), 3u);
  EXPECT_EQ(file_events[0].vendor_message_id, "other");
  EXPECT_EQ(file_events[0].normalized_repo_path, "o.txt");
  EXPECT_EQ(file_events[0].operation, FileOperation::Edit);
  EXPECT_EQ(file_events[1].vendor_session_id, "sess");
  EXPECT_EQ(file_events[1].vendor_message_id, "m");
  EXPECT_EQ(file_events[1].source_block_index, 2);
  EXPECT_EQ(file_events[1].normalized_repo_path, "b.txt");
  EXPECT_EQ(file_events[1].operation, FileOperation::Read);
  EXPECT_EQ(file_events[1].event_at, 3000);
  EXPECT_EQ(file_events[2].source_block_index, 3);
  EXPECT_EQ(file_events[2].normalized_repo_path, "outside_repo");
  EXPECT_EQ(file_events[2].dropped_sensitive, 0);
}

TEST(ClaudeFileEvents, OnlyTheExactFileToolNamesWithAFilePath) {
  struct Case {
    std::string block;
    std::optional<FileOperation> operation;
  };
  const Case cases[] = {
      {R"({"type":"tool_use","id":"a","name":"Read","input":{"file_path":"x"}})",
       FileOperation::Read},
      {R"({"type":"tool_use","id":"a","name":"Write","input":{"file_path":"x"}})",
       FileOperation::Write},
      {R"({"type":"tool_use","id":"a","name":"Edit","input":{"file_path":"x"}})",
       FileOperation::Edit},
      {R"({"type":"tool_use","name":"MultiEdit","input":{"file_path":"x","edits":[1,2,3]}})",
       FileOperation::Edit},
      {R"({"type":"tool_use","id":"a","name":"read","input":{"file_path":"x"}})", std::nullopt},
      {R"({"type":"tool_use","id":"a","name":"Multiedit","input":{"file_path":"x"}})",
       std::nullopt},
      {R"({"type":"tool_use","id":"a","name":"Read","input":{"path":"x"}})", std::nullopt},
      {R"({"type":"tool_use","id":"a","name":"Read","input":{"file_path":["x"]}})", std::nullopt},
      {R"({"type":"text","name":"Read","input":{"file_path":"x"}})", std::nullopt},
  };
  for (const Case& c : cases) {
    const SyncUnit unit = unit_of({R"({"message":{"id":"m","content":[)" + c.block + "]}}"});
    const auto facts = files(unit);
    if (!c.operation) {
      EXPECT_TRUE(facts.empty()) << c.block;
      continue;
    }
    ASSERT_EQ(facts.size(), 1u) << c.block;
    EXPECT_EQ(facts[0].operation, *c.operation) << c.block;
    EXPECT_EQ(facts[0].normalized_repo_path, "x") << c.block;
  }
}

TEST(ClaudeToolEvents, ResultInAnotherUnitIsNotPaired) {
  const SyncUnit calls = unit_of({kCall});
  const SyncUnit results = unit_of({
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1"}]}})",
  });
  const auto facts = tools(calls);
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].status, ToolStatus::Unknown);
  EXPECT_TRUE(tools(results).empty());
  EXPECT_TRUE(tools(unit_of({})).empty());
  EXPECT_TRUE(files(unit_of({})).empty());
}

}  // namespace
}  // namespace wendlow::parser
