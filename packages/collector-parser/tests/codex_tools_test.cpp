#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "codex_records.hpp"
#include "wendlow/parser/emitters.hpp"

namespace wendlow::parser {
namespace {

SyncUnit unit_of(const std::vector<std::string>& lines) {
  SyncUnit unit;
  unit.vendor_session_id = "sess";
  unit.cwd = "/repo";
  for (const auto& line : lines) {
    auto record = decode_record(line);
    EXPECT_TRUE(record) << line;
    if (record) unit.records.push_back(std::move(*record));
  }
  return unit;
}

std::string quoted(const std::string& text) {
  return boost::json::serialize(boost::json::value(text));
}

// A "function_call" record; `arguments` is the raw arguments text.
std::string call(const std::string& name, const std::string& call_id, const std::string& arguments,
                 const std::string& ts = "2024-05-01T10:00:00Z") {
  std::string payload = R"({"type":"function_call","name":)" + quoted(name);
  if (!call_id.empty()) payload += R"(,"call_id":)" + quoted(call_id);
  payload += R"(,"arguments":)" + quoted(arguments) + "}";
  return R"({"type":"response_item","timestamp":)" + quoted(ts) + R"(,"payload":)" + payload + "}";
}
std::string exec(const std::string& call_id, const std::string& cmd,
                 const std::string& ts = "2024-05-01T10:00:00Z") {
  return call("exec_command", call_id, R"({"cmd":)" + quoted(cmd) + "}", ts);
}
// A "function_call_output" record; `output` is the JSON of the payload's "output" member.
std::string output_json(const std::string& call_id, const std::string& output,
                        const std::string& ts = "2024-05-01T10:00:02.500Z") {
  return R"({"type":"response_item","timestamp":)" + quoted(ts) +
         R"(,"payload":{"type":"function_call_output","call_id":)" + quoted(call_id) +
         R"(,"output":)" + output + "}}";
}
std::string output(const std::string& call_id, const std::string& text,
                   const std::string& ts = "2024-05-01T10:00:02.500Z") {
  return output_json(call_id, quoted(text), ts);
}

TEST(CodexExitCode, Lines) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"ok\nProcess exited with code 0\n", 0},
      {"Process exited with code 1", 1},
      {"process EXITED with CODE 2", 2},
      {"Process exited with code -1", -1},
      {"Process exited with code 3 \t\nmore", 3},
      {"x\r\nProcess exited with code 4", 4},            // CR ends the line before, not this one
      {"Process exited with code 0\r\n", std::nullopt},  // CRLF: the CR is an ordinary character
      {"Process exited with code 5x", std::nullopt},
      {" Process exited with code 5", std::nullopt},
      {"Process exited with code +5", std::nullopt},
      {"Process exited with code ", std::nullopt},
      {"Process exited with code 1\nProcess exited with code 2", 1},
      {"Process exited with code 99999999999999999999\nProcess exited with code 7", 7},
      {"Process exited with code 9223372036854775807", kMax},
      {"Process exited with code -9223372036854775808", kMin},
      {"Process exited with code 9223372036854775808", std::nullopt},
      // Arabic-Indic three is a decimal digit to the pattern but not a readable number.
      {"Process exited with code \u0663\nProcess exited with code 8", 8},
      {"Process exited with code 1\u0663", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(codex_exit_code(c.text), c.want) << c.text;
}

TEST(CodexToolEvents, StatusFromTheOutput) {
  struct Case {
    const char* label;
    std::vector<std::string> outputs;  // the output records
    ToolStatus status;
    std::optional<std::int64_t> exit_code;
    ErrorCategoryCoverage coverage;
    ErrorCategory category;
    std::string error_excerpt;
  };
  const std::string failed = "rg: src: No such file or directory\nProcess exited with code 1\n";
  const Case cases[] = {
      {"success",
       {output("c1", "src/a.rs:1:needle\nProcess exited with code 0\n")},
       ToolStatus::Success,
       0,
       ErrorCategoryCoverage::NotApplicable,
       ErrorCategory::Unknown,
       ""},
      {"failure keeps the whole output",
       {output("c1", failed)},
       ToolStatus::Failure,
       1,
       ErrorCategoryCoverage::Classified,
       ErrorCategory::MissingFile,
       failed},
      {"failure without a known text",
       {output("c1", "boom\nProcess exited with code -1")},
       ToolStatus::Failure,
       -1,
       ErrorCategoryCoverage::Classified,
       ErrorCategory::Other,
       "boom\nProcess exited with code -1"},
      {"output as an object",
       {output_json("c1", R"({"output":"Process exited with code 0"})")},
       ToolStatus::Success,
       0,
       ErrorCategoryCoverage::NotApplicable,
       ErrorCategory::Unknown,
       ""},
      {"output without the exit line",
       {output("c1", "done")},
       ToolStatus::Unknown,
       std::nullopt,
       ErrorCategoryCoverage::NotApplicable,
       ErrorCategory::Unknown,
       ""},
      {"CRLF output",
       {output("c1", "No such file or directory\r\nProcess exited with code 1\r\n")},
       ToolStatus::Unknown,
       std::nullopt,
       ErrorCategoryCoverage::NotApplicable,
       ErrorCategory::Unknown,
       ""},
      {"output of another type",
       {output_json("c1", "17")},
       ToolStatus::Unknown,
       std::nullopt,
       ErrorCategoryCoverage::NotApplicable,
       ErrorCategory::Unknown,
       ""},
      {"object without a text output",
       {output_json("c1", R"({"output":1})")},
       ToolStatus::Unknown,
       std::nullopt,
       ErrorCategoryCoverage::NotApplicable,
       ErrorCategory::Unknown,
       ""},
      {"no output record",
       {},
       ToolStatus::Unknown,
       std::nullopt,
       ErrorCategoryCoverage::NotApplicable,
       ErrorCategory::Unknown,
       ""},
      {"the later of two outputs decides",
       {output("c1", "Process exited with code 0"), output("c1", failed)},
       ToolStatus::Failure,
       1,
       ErrorCategoryCoverage::Classified,
       ErrorCategory::MissingFile,
       failed},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines = {exec("c1", "rg -n needle src")};
    lines.insert(lines.end(), c.outputs.begin(), c.outputs.end());
    const auto unit = unit_of(lines);
    const auto facts = emit_codex_tool_events(unit.records, unit);
    ASSERT_EQ(facts.size(), 1u) << c.label;
    const ToolEventFact& f = facts[0];
    SCOPED_TRACE(c.label);
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.exit_code, c.exit_code);
    EXPECT_EQ(f.error_category_coverage, c.coverage);
    EXPECT_EQ(f.error_category, c.category);
    EXPECT_EQ(f.error_excerpt, c.error_excerpt);
    // The command side does not depend on the output.
    EXPECT_EQ(f.command_program, "rg");
    EXPECT_EQ(f.command_family, "rg");
    EXPECT_EQ(f.command_subcommand, "");  // -n is an option
    EXPECT_EQ(f.command_excerpt, "rg -n needle src");
    EXPECT_TRUE(f.is_navigation);
    EXPECT_EQ(f.navigation_kind, NavigationKind::Search);
    EXPECT_EQ(f.navigation_hint_coverage, NavigationHintCoverage::Structured);
    EXPECT_EQ(f.navigation_pattern_hint, "needle");
    EXPECT_EQ(f.navigation_path_hint, "src");
  }
}

TEST(CodexToolEvents, FactFields) {
  const auto unit = unit_of({
      exec("c1", "git status"),
      R"({"payload":{"type":"function_call","name":"exec_command","arguments":"{}"}})",  // no id
      call("update_plan", "c2", R"({"plan":[]})"),
      call("exec_command", "c3", "not json"),
      R"({"type":"whatever","payload":{"type":"function_call","call_id":"c4","arguments":7}})",
      output("c2", "Process exited with code 0"),
  });
  const auto facts = emit_codex_tool_events(unit.records, unit);
  ASSERT_EQ(facts.size(), 4u);
  for (std::size_t i = 0; i < facts.size(); ++i) {
    const ToolEventFact& f = facts[i];
    EXPECT_EQ(f.vendor_session_id, "sess");
    EXPECT_EQ(f.vendor_message_id, std::nullopt);
    EXPECT_EQ(f.source_block_index, static_cast<std::int64_t>(i));
    EXPECT_TRUE(f.repo_relative_paths.empty());
    EXPECT_EQ(f.extracted_pr_number, std::nullopt);
  }
  EXPECT_EQ(facts[0].tool_use_id, "c1");
  EXPECT_EQ(facts[0].tool_name, "exec_command");
  EXPECT_EQ(facts[0].command_program, "git");
  EXPECT_EQ(facts[0].command_subcommand, "status");
  EXPECT_EQ(facts[0].event_at, 1714557600000);
  EXPECT_FALSE(facts[0].is_navigation);
  EXPECT_EQ(facts[0].navigation_hint_coverage, NavigationHintCoverage::Unknown);

  // Another function: no command, but its status still comes from its output.
  for (const ToolEventFact* f : {&facts[1], &facts[2], &facts[3]}) {
    EXPECT_EQ(f->command_program, "");
    EXPECT_EQ(f->command_family, "");
    EXPECT_EQ(f->command_subcommand, "");
    EXPECT_EQ(f->command_excerpt, "");
    EXPECT_FALSE(f->is_navigation);
    EXPECT_EQ(f->navigation_kind, NavigationKind::None);
    EXPECT_EQ(f->navigation_hint_coverage, NavigationHintCoverage::NotApplicable);
  }
  EXPECT_EQ(facts[1].tool_name, "update_plan");
  EXPECT_EQ(facts[1].status, ToolStatus::Success);
  EXPECT_EQ(facts[2].tool_use_id, "c3");  // undecodable arguments: simply no command
  EXPECT_EQ(facts[3].tool_name, "");      // no name; the record type is never looked at
  EXPECT_EQ(facts[3].status, ToolStatus::Unknown);
}

TEST(CodexToolEvents, Duration) {
  struct Case {
    const char* label;
    const char* call_ts;
    const char* output_ts;        // nullptr: no output record
    const char* later_output_ts;  // nullptr: no second output for the same call id
    std::optional<std::int64_t> started_at;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"output after the call", "2024-05-01T10:00:00Z", "2024-05-01T10:00:02.500Z", nullptr,
       std::nullopt, 2500},
      {"output before the call", "2024-05-01T10:00:02Z", "2024-05-01T10:00:00Z", nullptr,
       std::nullopt, std::nullopt},
      {"exactly 30 days", "2024-05-01T10:00:00Z", "2024-05-31T10:00:00Z", nullptr, std::nullopt,
       2592000000},
      {"more than 30 days", "2024-05-01T10:00:00Z", "2024-05-31T10:00:00.001Z", nullptr,
       std::nullopt, std::nullopt},
      {"no usable times", "x", "y", nullptr, std::nullopt, 0},
      {"one usable time against the session start", "x", "2024-05-01T10:00:00Z", nullptr,
       std::numeric_limits<std::int64_t>::min(), std::nullopt},  // the difference saturates
      {"no output record", "2024-05-01T10:00:00Z", nullptr, nullptr, std::nullopt, std::nullopt},
      {"the later of two outputs decides", "2024-05-01T10:00:00Z", "2024-05-01T10:00:01Z",
       "2024-05-01T10:00:03Z", std::nullopt, 3000},
      {"a later output before the call leaves no duration", "2024-05-01T10:00:00Z",
       "2024-05-01T10:00:01Z", "2024-05-01T09:59:59Z", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines = {exec("c1", "ls", c.call_ts)};
    if (c.output_ts) lines.push_back(output("c1", "no exit line", c.output_ts));
    if (c.later_output_ts) lines.push_back(output("c1", "no exit line", c.later_output_ts));
    auto unit = unit_of(lines);
    unit.vendor_started_at = c.started_at;
    const auto facts = emit_codex_tool_events(unit.records, unit);
    ASSERT_EQ(facts.size(), 1u) << c.label;
    EXPECT_EQ(facts[0].duration_ms, c.want) << c.label;
  }
}

TEST(CodexToolEvents, TextBudget) {
  struct Case {
    const char* label;
    std::string cmd;
    std::string output;  // the output text, always a failure
    std::size_t command_len, error_len, path_len, pattern_len;
  };
  const std::string big_error = std::string(5000, 'x') + "\nProcess exited with code 1";
  const Case cases[] = {
      // 1024 + 4096 bytes leave nothing for the hints.
      {"no budget left", "cat " + std::string(2000, 'p'), big_error, 1024, 4096, 0, 0},
      // 700 + 4096 leave 324: the path takes 256, the pattern the remaining 68.
      {"hints share the rest", "grep " + std::string(300, 'q') + " " + std::string(394, 'r'),
       big_error, 700, 4096, 256, 68},
      {"short texts are whole", "grep needle src", "bad\nProcess exited with code 2", 15, 30, 3, 6},
  };
  for (const auto& c : cases) {
    const auto unit = unit_of({exec("c1", c.cmd), output("c1", c.output)});
    const auto facts = emit_codex_tool_events(unit.records, unit);
    ASSERT_EQ(facts.size(), 1u) << c.label;
    const ToolEventFact& f = facts[0];
    SCOPED_TRACE(c.label);
    EXPECT_EQ(f.status, ToolStatus::Failure);
    EXPECT_EQ(f.command_excerpt.size(), c.command_len);
    EXPECT_EQ(f.error_excerpt.size(), c.error_len);
    EXPECT_EQ(f.navigation_path_hint.size(), c.path_len);
    EXPECT_EQ(f.navigation_pattern_hint.size(), c.pattern_len);
    EXPECT_EQ(f.dropped_sensitive, 0);
  }
}

TEST(CodexToolEvents, SecretsNeverLeaveInTheClear) {
  const std::string token = "ghp_" + std::string(36, 'A');
  const auto unit = unit_of({
      exec("c1", "cat /home/alice/notes.txt"),
      exec("c2", "echo " + token),
      output("c2", "leaked " + token + "\nProcess exited with code 3"),
  });
  const auto facts = emit_codex_tool_events(unit.records, unit);
  ASSERT_EQ(facts.size(), 2u);
  // The home-path segment is replaced in the command and in the path hint.
  EXPECT_EQ(facts[0].command_excerpt, "cat /home/[REDACTED]/notes.txt");
  EXPECT_EQ(facts[0].navigation_path_hint, "/home/[REDACTED]/notes.txt");
  EXPECT_EQ(facts[0].dropped_sensitive, 2);
  // A token drops the texts that hold it, and every drop counts; the command words come from
  // the dropped command, so there are none.
  const ToolEventFact& f = facts[1];
  EXPECT_EQ(f.command_program, "");
  EXPECT_EQ(f.command_subcommand, "");
  EXPECT_EQ(f.command_excerpt, "");
  EXPECT_EQ(f.error_excerpt, "");
  EXPECT_EQ(f.status, ToolStatus::Failure);
  EXPECT_EQ(f.dropped_sensitive, 2);  // command excerpt, error excerpt
  EXPECT_EQ(fact_json(f).find("ghp_"), std::string::npos);
}

TEST(PatchFileEntries, Headers) {
  using Op = FileOperation;
  struct Case {
    const char* patch;
    std::vector<PatchFileEntry> want;
  };
  const Case cases[] = {
      {"*** Begin Patch\n*** Add File: a.txt\n+hi\n*** Update File: src/lib.rs\n"
       "*** Move to: src/new.rs\n@@\n-x\n+y\n*** Delete File: old.txt\n*** End Patch",
       {{Op::Create, "a.txt"}, {Op::Edit, "src/lib.rs"}, {Op::Delete, "old.txt"}}},
      {"*** Add File: my file.txt", {{Op::Create, "my file.txt"}}},
      {"*** Update File:   padded.txt \t", {{Op::Edit, "padded.txt"}}},
      {"*** Add File: a.txt\r\n*** Delete File: b.txt\r\n",  // CRLF: the CR is trimmed away
       {{Op::Create, "a.txt"}, {Op::Delete, "b.txt"}}},
      {"*** Add File: \u00a0x\u3000", {{Op::Create, "x"}}},  // Unicode white space trims too
      {"*** add File: a\n*** ADD FILE: b\n *** Add File: c\n***  Add File: d\n*** Rename File: e",
       {}},
      {"*** Add File:    \n*** Add File: \n*** Add File:x", {}},  // blank paths; no space
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(patch_file_entries(c.patch), c.want) << c.patch;
}

TEST(CodexFileEvents, PatchArguments) {
  const std::string patch = "*** Begin Patch\n*** Update File: src/main.rs\n*** End Patch";
  struct Case {
    const char* label;
    std::string arguments;  // the raw arguments text
    bool yields;
  };
  const Case cases[] = {
      {"a JSON text", quoted(patch), true},
      {"an object with a text input", R"({"input":)" + quoted(patch) + "}", true},
      {"not JSON at all", patch, true},
      {"an object without input", R"({"patch":)" + quoted(patch) + "}", false},
      {"an object with a numeric input", R"({"input":5})", false},
      {"an array", "[" + quoted(patch) + "]", false},
      {"null", "null", false},
  };
  for (const auto& c : cases) {
    const auto unit = unit_of({call("apply_patch", "c1", c.arguments)});
    const auto facts = emit_codex_file_events(unit.records, unit);
    ASSERT_EQ(facts.size(), c.yields ? 1u : 0u) << c.label;
    if (c.yields) {
      EXPECT_EQ(facts[0].normalized_repo_path, "src/main.rs") << c.label;
      EXPECT_EQ(facts[0].operation, FileOperation::Edit) << c.label;
    }
  }
}

TEST(CodexFileEvents, NumberingPathsAndTimes) {
  auto unit = unit_of({
      call("apply_patch", "c1",
           "*** Add File: a.txt\n*** Update File: /repo/src/lib.rs\n*** Delete File: old.txt",
           "2024-05-01T10:00:00Z"),
      output("c1", "Process exited with code 1"),  // the outcome does not matter
      call("apply_patch", "", "*** Add File: /elsewhere/x.txt\n*** Add File: ../up.txt",
           "bad time"),  // no call id: still file events
      call("Apply_patch", "c3", "*** Add File: ignored.txt"),
      R"({"payload":{"type":"function_call","name":"apply_patch","arguments":{"input":"x"}}})",
  });
  unit.vendor_started_at = 99;
  const auto facts = emit_codex_file_events(unit.records, unit);
  struct Want {
    const char* path;
    FileOperation operation;
    std::int64_t event_at;
  };
  const Want want[] = {
      {"a.txt", FileOperation::Create, 1714557600000},
      {"src/lib.rs", FileOperation::Edit, 1714557600000},
      {"old.txt", FileOperation::Delete, 1714557600000},
      {"outside_repo", FileOperation::Create, 99},
      {"outside_repo", FileOperation::Create, 99},
  };
  ASSERT_EQ(facts.size(), std::size(want));
  for (std::size_t i = 0; i < facts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(facts[i].vendor_session_id, "sess");
    EXPECT_EQ(facts[i].vendor_message_id, std::nullopt);
    EXPECT_EQ(facts[i].source_block_index, static_cast<std::int64_t>(i));
    EXPECT_EQ(facts[i].normalized_repo_path, want[i].path);
    EXPECT_EQ(facts[i].operation, want[i].operation);
    EXPECT_EQ(facts[i].event_at, want[i].event_at);
    EXPECT_EQ(facts[i].dropped_sensitive, 0);
  }
  // The patch call is also a tool event; the call without an id is not.
  EXPECT_EQ(emit_codex_tool_events(unit.records, unit).size(), 2u);
}

}  // namespace
}  // namespace wendlow::parser
