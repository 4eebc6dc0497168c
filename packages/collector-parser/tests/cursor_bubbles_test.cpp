#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "wendlow/parser/cursor.hpp"
#include "wendlow/parser/emitters.hpp"
#include "wendlow/parser/json.hpp"

namespace wendlow::parser {
namespace {

Record bubble(std::string_view json) {
  auto value = decode_record(json);
  EXPECT_TRUE(value.has_value()) << json;
  return value.value_or(Record());
}

std::vector<Record> bubbles(std::initializer_list<std::string_view> texts) {
  std::vector<Record> out;
  for (auto text : texts) out.push_back(bubble(text));
  return out;
}

SyncUnit unit_with(std::optional<std::int64_t> started_at) {
  SyncUnit unit;
  unit.vendor_session_id = "unit-session";
  unit.vendor_started_at = started_at;
  unit.cwd = "/repo";
  unit.agent_id = "agent";
  unit.normalized_git_remote = "github.com/o/r";
  unit.repo_path_fallback = "repo";
  unit.git_branch = "main";
  unit.git_head_sha = "abc123";
  unit.agent_depth = 3;  // never copied into Cursor messages
  return unit;
}

// A tool-call bubble whose "params" is the JSON text `params` (already escaped for a JSON string);
// `extra` is appended to the members of "toolFormerData".
std::string tool_bubble(std::string_view name, std::string_view params, std::string_view extra = "",
                        std::string_view id = "b") {
  return R"({"bubbleId":")" + std::string(id) + R"(","toolFormerData":{"name":")" +
         std::string(name) + R"(","params":")" + std::string(params) + "\"" + std::string(extra) +
         "}}";
}

TEST(CursorEventTime, CreatedAtIntegerTextOrFallback) {
  struct Case {
    std::string created_at;  // JSON value of "createdAt", "" for absent
    std::optional<std::int64_t> started_at;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {"1700000000123", 5, 1700000000123},
      {"-42", 5, -42},
      {"0", 5, 0},
      {R"("2024-01-02T03:04:05.678Z")", 5, 1704164645678},
      {R"("1970-01-01T05:30:00+05:30")", 5, 0},
      {R"("not a time")", 5, 5},
      {"1700000000123.0", 5, 5},
      {"1700000000123.5", std::nullopt, 0},
      {"18446744073709551615", 7, 7},  // beyond int64
      {"true", 9, 9},
      {"", 11, 11},
      {"", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.created_at);
    std::string json =
        R"({"type":1,"toolFormerData":{"name":"edit_file","params":"{\"targetFile\":\"a\"}")";
    json += "}";
    if (!c.created_at.empty()) json += R"(,"createdAt":)" + c.created_at;
    json += "}";
    const auto records = bubbles({json});
    const auto unit = unit_with(c.started_at);
    const auto messages = emit_cursor_messages(records, unit);
    const auto tools = emit_cursor_tool_events(records, unit);
    const auto files = emit_cursor_file_events(records, unit);
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_EQ(tools.size(), 1u);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(messages[0].event_at, c.expected);
    EXPECT_EQ(tools[0].event_at, c.expected);
    EXPECT_EQ(files[0].event_at, c.expected);
  }
}

TEST(CursorMessages, WhichBubblesAreMessagesAndTheirTurns) {
  const auto records = bubbles({
      R"({"type":1,"bubbleId":"u0"})",                                     // user, no text
      R"({"type":2,"bubbleId":"a1","text":"","thinking":{"text":"hm"}})",  // reasoning only
      R"({"type":2,"bubbleId":"x","text":"","thinking":{"text":""}})",     // neither: skipped
      R"({"type":2,"bubbleId":"x","thinking":"not an object"})",
      R"({"type":3,"bubbleId":"x","text":"hi"})",
      R"({"type":2.0,"bubbleId":"x","text":"hi"})",
      R"({"type":"1","bubbleId":"x","text":"hi"})",
      R"({"bubbleId":"x","text":"hi"})",
      R"([{"type":1}])",
      R"("text")",
      R"({"type":2,"bubbleId":"a2","text":"answer"})",
      R"({"type":1,"text":"again"})",
  });
  const auto messages = emit_cursor_messages(records, unit_with(1));
  struct Expected {
    std::optional<std::string> id;
    MessageRole role;
  };
  const std::vector<Expected> expected = {
      {"u0", MessageRole::User},
      {"a1", MessageRole::Assistant},
      {"a2", MessageRole::Assistant},
      {std::nullopt, MessageRole::User},
  };
  ASSERT_EQ(messages.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(messages[i].vendor_message_id, expected[i].id);
    EXPECT_EQ(messages[i].role, expected[i].role);
    EXPECT_EQ(messages[i].turn_index, static_cast<std::int64_t>(i));
  }
}

TEST(CursorMessages, FieldsAndTokenCoverage) {
  struct Case {
    std::string token_count;  // JSON value of "tokenCount", "" for absent
    std::int64_t input, output;
    TokenCoverage coverage;
  };
  const std::vector<Case> cases = {
      {R"({"inputTokens":0,"outputTokens":12})", 0, 12, TokenCoverage::Partial},
      {R"({"inputTokens":30})", 30, 0, TokenCoverage::Partial},
      {R"({})", 0, 0, TokenCoverage::Missing},
      {"", 0, 0, TokenCoverage::Missing},
      {R"([1,2])", 0, 0, TokenCoverage::Missing},
      {R"({"inputTokens":-5,"outputTokens":-1})", -5, -1, TokenCoverage::Missing},
      {R"({"inputTokens":7.0,"outputTokens":"3"})", 0, 0, TokenCoverage::Missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token_count);
    std::string json = R"({"type":2,"text":"t","__composer_id":"comp","__model":"gpt-x")";
    if (!c.token_count.empty()) json += R"(,"tokenCount":)" + c.token_count;
    json += "}";
    const auto records = bubbles({json});
    const auto messages = emit_cursor_messages(records, unit_with(std::nullopt));
    ASSERT_EQ(messages.size(), 1u);
    const MessageFact& m = messages[0];
    EXPECT_EQ(m.input_tokens, c.input);
    EXPECT_EQ(m.output_tokens, c.output);
    EXPECT_EQ(m.token_coverage, c.coverage);
    EXPECT_EQ(m.cache_coverage, CacheCoverage::Missing);
    EXPECT_EQ(m.vendor_session_id, "comp");
    EXPECT_EQ(m.vendor_message_id, std::nullopt);
    EXPECT_EQ(m.model, "gpt-x");
    EXPECT_EQ(m.agent_depth, 0);
    EXPECT_EQ(m.agent_id, "agent");
    EXPECT_EQ(m.normalized_git_remote, "github.com/o/r");
    EXPECT_EQ(m.repo_path_fallback, "repo");
    EXPECT_EQ(m.git_branch, "main");
    EXPECT_EQ(m.git_head_sha, "abc123");
    EXPECT_EQ(m.vendor_started_at, std::nullopt);
    EXPECT_EQ(m.cache_read_tokens + m.cache_creation_tokens + m.reasoning_tokens, 0);
    EXPECT_EQ(m.dropped_sensitive, 0);
  }
}

TEST(CursorSession, ComposerIdTakesPrecedence) {
  struct Case {
    std::string member;  // the "__composer_id" member text, "" for none
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"(,"__composer_id":"c1")", "c1"},
      {R"(,"__composer_id":"")", ""},  // an empty text still counts
      {R"(,"__composer_id":12)", "unit-session"},
      {"", "unit-session"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    const std::string json =
        R"({"type":1,"toolFormerData":{"name":"read_file","params":"{\"targetFile\":\"a\"}"})" +
        c.member + "}";
    const auto records = bubbles({json});
    const auto unit = unit_with(1);
    EXPECT_EQ(emit_cursor_messages(records, unit).at(0).vendor_session_id, c.expected);
    EXPECT_EQ(emit_cursor_tool_events(records, unit).at(0).vendor_session_id, c.expected);
    EXPECT_EQ(emit_cursor_file_events(records, unit).at(0).vendor_session_id, c.expected);
  }
}

TEST(CursorToolCall, ParamsDecoding) {
  struct Case {
    std::string name;
    std::string params;  // JSON value of "params", "" for absent
    std::optional<std::string> target;
    std::optional<std::string> command;
  };
  const std::vector<Case> cases = {
      {"target file", R"("{\"targetFile\":\"src/a.rs\",\"effectiveUri\":\"b\"}")", "src/a.rs",
       std::nullopt},
      {"effective uri", R"("{\"effectiveUri\":\"file:///x\"}")", "file:///x", std::nullopt},
      {"target not text hides uri", R"("{\"targetFile\":3,\"effectiveUri\":\"/repo/x\"}")",
       std::nullopt, std::nullopt},
      {"command", R"("{\"command\":\"git status\"}")", std::nullopt, "git status"},
      {"command not text", R"("{\"command\":[\"ls\"]}")", std::nullopt, std::nullopt},
      {"white space around", R"("  {\"command\":\"ls\"}\n")", std::nullopt, "ls"},
      {"malformed", R"("{\"command\":")", std::nullopt, std::nullopt},
      {"trailing characters", R"("{\"command\":\"ls\"} x")", std::nullopt, std::nullopt},
      {"two documents", R"("{\"command\":\"ls\"}{}")", std::nullopt, std::nullopt},
      {"array document", R"("[{\"command\":\"ls\"}]")", std::nullopt, std::nullopt},
      {"string document", R"("\"ls\"")", std::nullopt, std::nullopt},
      {"empty text", R"("")", std::nullopt, std::nullopt},
      {"params object, not text", R"({"command":"ls"})", std::nullopt, std::nullopt},
      {"absent", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string json = R"({"toolFormerData":{"name":"run")";
    if (!c.params.empty()) json += R"(,"params":)" + c.params;
    json += "}}";
    const auto call = read_cursor_tool_call(bubble(json));
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->target_path, c.target);
    EXPECT_EQ(call->command, c.command);
    EXPECT_EQ(call->name, "run");
  }
}

TEST(CursorToolCall, CallMembers) {
  const auto full = read_cursor_tool_call(bubble(
      R"({"toolFormerData":{"name":"n","status":"completed","toolCallId":"t1","result":"r"}})"));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->name, "n");
  EXPECT_EQ(full->status, "completed");
  EXPECT_EQ(full->tool_call_id, "t1");
  EXPECT_EQ(full->result, "r");

  const auto typed_wrong = read_cursor_tool_call(
      bubble(R"({"toolFormerData":{"name":1,"status":null,"toolCallId":2,"result":{}}})"));
  ASSERT_TRUE(typed_wrong.has_value());
  EXPECT_EQ(typed_wrong->name, "");
  EXPECT_EQ(typed_wrong->status, "");
  EXPECT_EQ(typed_wrong->tool_call_id, std::nullopt);
  EXPECT_EQ(typed_wrong->result, std::nullopt);

  for (const auto* json : {R"({"type":2})", R"({"toolFormerData":"x"})", R"([1])", R"(null)"}) {
    SCOPED_TRACE(json);
    EXPECT_FALSE(read_cursor_tool_call(bubble(json)).has_value());
  }
}

TEST(CursorToolEvents, StatusMapping) {
  struct Case {
    std::string extra;  // members appended to "toolFormerData"
    ToolStatus status;
    ErrorCategoryCoverage coverage;
    ErrorCategory category;
    std::string error_excerpt;
  };
  const std::vector<Case> cases = {
      {R"(,"status":"error","result":"Error: ENOENT: open x")", ToolStatus::Failure,
       ErrorCategoryCoverage::Classified, ErrorCategory::MissingFile, "Error: ENOENT: open x"},
      {R"(,"status":"error","result":"denied for alice@example.com")", ToolStatus::Failure,
       ErrorCategoryCoverage::Classified, ErrorCategory::Other, "denied for [REDACTED]"},
      {R"(,"status":"error")", ToolStatus::Failure, ErrorCategoryCoverage::Unknown,
       ErrorCategory::Unknown, ""},
      {R"(,"status":"completed","result":"file not found")", ToolStatus::Success,
       ErrorCategoryCoverage::NotApplicable, ErrorCategory::Unknown, ""},
      {R"(,"status":"cancelled","result":"file not found")", ToolStatus::Unknown,
       ErrorCategoryCoverage::NotApplicable, ErrorCategory::Unknown, ""},
      {R"(,"status":"Error","result":"file not found")", ToolStatus::Unknown,
       ErrorCategoryCoverage::NotApplicable, ErrorCategory::Unknown, ""},
      {R"(,"status":"","result":"x")", ToolStatus::Unknown, ErrorCategoryCoverage::NotApplicable,
       ErrorCategory::Unknown, ""},
      {"", ToolStatus::Unknown, ErrorCategoryCoverage::NotApplicable, ErrorCategory::Unknown, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    const auto records = bubbles({tool_bubble("run_terminal_cmd", "{}", c.extra)});
    const auto events = emit_cursor_tool_events(records, unit_with(1));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, c.status);
    EXPECT_EQ(events[0].error_category_coverage, c.coverage);
    EXPECT_EQ(events[0].error_category, c.category);
    EXPECT_EQ(events[0].error_excerpt, c.error_excerpt);
  }
}

TEST(CursorToolEvents, CommandSignalsAndFixedFields) {
  const auto records = bubbles({
      R"({"type":2,"bubbleId":"b0","__composer_id":"c",)"
      R"("toolFormerData":{"name":"run_terminal_cmd",)"
      R"("params":"{\"command\":\"grep -rn needle src\"}","toolCallId":"call-1",)"
      R"("status":"completed"}})",
      R"({"toolFormerData":{"name":"","params":"{\"command\":\"ls\"}"}})",  // empty name: skipped
      R"({"toolFormerData":{"params":"{\"command\":\"ls\"}"}})",            // no name: skipped
      R"({"toolFormerData":{"name":"run_terminal_cmd","params":"{not json"}})",
  });
  const auto events = emit_cursor_tool_events(records, unit_with(1));
  ASSERT_EQ(events.size(), 2u);

  const ToolEventFact& grep = events[0];
  EXPECT_EQ(grep.vendor_session_id, "c");
  EXPECT_EQ(grep.vendor_message_id, "b0");
  EXPECT_EQ(grep.tool_use_id, "call-1");
  EXPECT_EQ(grep.source_block_index, 0);
  EXPECT_EQ(grep.tool_name, "run_terminal_cmd");
  EXPECT_EQ(grep.command_family, "grep");
  EXPECT_EQ(grep.command_program, "grep");
  EXPECT_EQ(grep.command_subcommand, "");
  EXPECT_EQ(grep.command_excerpt, "grep -rn needle src");
  EXPECT_TRUE(grep.is_navigation);
  EXPECT_EQ(grep.navigation_kind, NavigationKind::Search);
  EXPECT_EQ(grep.navigation_hint_coverage, NavigationHintCoverage::Structured);
  EXPECT_EQ(grep.navigation_path_hint, "src");
  EXPECT_EQ(grep.navigation_pattern_hint, "needle");
  EXPECT_TRUE(grep.repo_relative_paths.empty());
  EXPECT_EQ(grep.exit_code, std::nullopt);
  EXPECT_EQ(grep.duration_ms, std::nullopt);
  EXPECT_EQ(grep.extracted_pr_number, std::nullopt);
  EXPECT_EQ(grep.dropped_sensitive, 0);

  // Malformed params: the event exists, without command words or navigation.
  const ToolEventFact& bad = events[1];
  EXPECT_EQ(bad.source_block_index, 1);
  EXPECT_EQ(bad.vendor_session_id, "unit-session");
  EXPECT_EQ(bad.vendor_message_id, std::nullopt);
  EXPECT_EQ(bad.tool_use_id, std::nullopt);
  EXPECT_EQ(bad.command_family, "");
  EXPECT_EQ(bad.command_program, "");
  EXPECT_EQ(bad.command_subcommand, "");
  EXPECT_EQ(bad.command_excerpt, "");
  EXPECT_FALSE(bad.is_navigation);
  EXPECT_EQ(bad.navigation_kind, NavigationKind::None);
  EXPECT_EQ(bad.navigation_hint_coverage, NavigationHintCoverage::NotApplicable);
}

TEST(CursorToolEvents, SensitiveCommandIsNotLeaked) {
  // The whole command is dropped, and with it the command words and the hints.
  const auto records = bubbles({tool_bubble(
      "run_terminal_cmd", R"({\"command\":\"cd $HOME/projects\"})", R"(,"status":"completed")")});
  const auto events = emit_cursor_tool_events(records, unit_with(1));
  ASSERT_EQ(events.size(), 1u);
  const ToolEventFact& e = events[0];
  EXPECT_EQ(e.command_excerpt, "");
  EXPECT_EQ(e.command_program, "");
  EXPECT_EQ(e.command_family, "");
  EXPECT_EQ(e.navigation_kind, NavigationKind::DirectoryChange);
  EXPECT_EQ(e.navigation_path_hint, "");
  EXPECT_GE(e.dropped_sensitive, 1);
  for (const auto* text : {&e.command_excerpt, &e.command_subcommand, &e.navigation_path_hint}) {
    EXPECT_EQ(text->find("$HOME"), std::string::npos) << *text;
  }
}

TEST(CursorFileEvents, OperationByToolName) {
  struct Case {
    std::string name;
    std::optional<FileOperation> operation;
  };
  const std::vector<Case> cases = {
      {"delete_file", FileOperation::Delete},
      {"create_file", FileOperation::Create},
      {"new_file", FileOperation::Create},
      {"edit_file", FileOperation::Edit},
      {"search_replace", FileOperation::Edit},
      {"write", FileOperation::Edit},
      {"Read_File", FileOperation::Read},
      {"read_file_then_delete", FileOperation::Delete},  // the first rule in order wins
      {"EDIT_OR_CREATE", FileOperation::Create},
      {"read", std::nullopt},
      {"list_dir", std::nullopt},
      {"rename_file", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto records = bubbles({tool_bubble(c.name, R"({\"targetFile\":\"src/a.rs\"})")});
    const auto unit = unit_with(1);
    const auto files = emit_cursor_file_events(records, unit);
    EXPECT_EQ(emit_cursor_tool_events(records, unit).size(), 1u);
    if (!c.operation) {
      EXPECT_TRUE(files.empty());
      continue;
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].operation, *c.operation);
    EXPECT_EQ(files[0].normalized_repo_path, "src/a.rs");
  }
}

TEST(CursorFileEvents, PathsAndNumbering) {
  const auto records = bubbles({
      tool_bubble("edit_file", R"({\"targetFile\":\"/repo/src/main.rs\"})", "", "b0"),
      tool_bubble("edit_file", "{not json", "", "b1"),
      tool_bubble("edit_file", R"({\"targetFile\":3,\"effectiveUri\":\"/repo/x\"})", "", "b2"),
      tool_bubble("list_dir", R"({\"targetFile\":\"/repo\"})", "", "b3"),
      tool_bubble("read_file", R"({\"effectiveUri\":\"/etc/passwd\"})", "", "b4"),
      tool_bubble("delete_file", R"({\"targetFile\":\"lib\\\\old.rs\"})", "", "b5"),
  });
  const auto files = emit_cursor_file_events(records, unit_with(std::nullopt));
  struct Expected {
    std::string id;
    std::string path;
    FileOperation operation;
  };
  const std::vector<Expected> expected = {
      {"b0", "src/main.rs", FileOperation::Edit},
      {"b4", "outside_repo", FileOperation::Read},
      {"b5", "lib/old.rs", FileOperation::Delete},
  };
  ASSERT_EQ(files.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(files[i].vendor_message_id, expected[i].id);
    EXPECT_EQ(files[i].normalized_repo_path, expected[i].path);
    EXPECT_EQ(files[i].operation, expected[i].operation);
    EXPECT_EQ(files[i].source_block_index, static_cast<std::int64_t>(i));
    EXPECT_EQ(files[i].vendor_session_id, "unit-session");
    EXPECT_EQ(files[i].event_at, 0);
    EXPECT_EQ(files[i].dropped_sensitive, 0);
  }
}

TEST(CursorEmitters, EmptyAndNonObjectRecords) {
  const auto unit = unit_with(1);
  const std::vector<Record> none;
  EXPECT_TRUE(emit_cursor_messages(none, unit).empty());
  EXPECT_TRUE(emit_cursor_tool_events(none, unit).empty());
  EXPECT_TRUE(emit_cursor_file_events(none, unit).empty());

  const auto odd = bubbles(
      {R"(null)", R"(1)", R"("x")", R"([{"type":1,"toolFormerData":{"name":"edit_file"}}])"});
  EXPECT_TRUE(emit_cursor_messages(odd, unit).empty());
  EXPECT_TRUE(emit_cursor_tool_events(odd, unit).empty());
  EXPECT_TRUE(emit_cursor_file_events(odd, unit).empty());
}

}  // namespace
}  // namespace wendlow::parser
