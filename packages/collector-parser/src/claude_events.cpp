// Claude Code tool and file events: each "tool_use" block of a reply, paired with the
// "tool_result" that a later user record sends back under the same id.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "wendlow/parser/emitters.hpp"
#include "wendlow/parser/json.hpp"
#include "wendlow/parser/paths.hpp"
#include "wendlow/parser/timestamp.hpp"
#include "wendlow/parser/unicode.hpp"

namespace wendlow::parser {
namespace {

struct ClaudeToolResult {
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> error_text;
  bool is_error = false;
  bool interrupted = false;
};

// A record that produces events: its message has a text id and an array of content blocks.
struct EligibleRecord {
  std::string_view message_id;
  const JsonArray* content = nullptr;
};

std::optional<EligibleRecord> eligible(const Record& record) {
  const JsonObject* message = object_member(record, "message");
  if (message == nullptr) return std::nullopt;
  const auto id = text_member(*message, "id");
  const JsonArray* content = array_member(*message, "content");
  if (!id || content == nullptr) return std::nullopt;
  return EligibleRecord{*id, content};
}

// Blocks are numbered per message id across all records of the reply, whatever each block is.
class BlockNumbers {
 public:
  // The number of the first block of `record`; advances past all its blocks.
  std::int64_t take(const EligibleRecord& record) {
    std::int64_t& next = next_[record.message_id];
    const std::int64_t first = next;
    next += static_cast<std::int64_t>(record.content->size());
    return first;
  }

 private:
  std::unordered_map<std::string_view, std::int64_t> next_;
};

std::int64_t event_time(const Record& record, const SyncUnit& unit) {
  if (const auto text = text_member(record, "timestamp")) {
    if (const auto ms = parse_timestamp_ms(*text)) return *ms;
  }
  return unit.vendor_started_at.value_or(0);
}

std::optional<std::string> trimmed_non_empty(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> tool_result_text(const Record& block) {
  const Record* content = member(block, "content");
  if (content == nullptr) return std::nullopt;
  if (const auto text = as_text(content)) return trimmed_non_empty(*text);
  const JsonArray* parts = content->if_array();
  if (parts == nullptr) return std::nullopt;
  std::string joined;
  bool first = true;
  for (const Record& part : *parts) {
    const auto text = text_member(part, "text");
    if (!text) continue;
    if (!first) joined.push_back('\n');
    first = false;
    joined.append(*text);
  }
  return trimmed_non_empty(joined);
}

std::unordered_map<std::string_view, ClaudeToolResult> collect_tool_results(Records records) {
  std::unordered_map<std::string_view, ClaudeToolResult> results;
  for (const Record& record : records) {
    const JsonObject* message = object_member(record, "message");
    const JsonArray* content = message ? array_member(*message, "content") : nullptr;
    if (content == nullptr) continue;

    bool interrupted = false;
    std::optional<std::int64_t> duration;
    std::optional<std::string> stderr_text;
    if (const JsonObject* run = object_member(record, "toolUseResult")) {
      interrupted = bool_member(*run, "interrupted").value_or(false);
      duration = int_member(*run, "durationMs");
      if (const auto text = text_member(*run, "stderr")) stderr_text = trimmed_non_empty(*text);
    }

    for (const Record& block : *content) {
      if (text_member(block, "type") != "tool_result") continue;
      const auto id = text_member(block, "tool_use_id");
      if (!id) continue;
      ClaudeToolResult result;
      result.is_error = bool_member(block, "is_error").value_or(false);
      result.interrupted = interrupted;
      result.duration_ms = duration;
      if (stderr_text) {
        result.error_text = stderr_text;
      } else if (result.is_error) {
        result.error_text = tool_result_text(block);
      }
      results.insert_or_assign(*id, std::move(result));
    }
  }
  return results;
}

std::optional<FileOperation> file_operation(std::string_view tool_name) {
  if (tool_name == "Read") return FileOperation::Read;
  if (tool_name == "Write") return FileOperation::Write;
  if (tool_name == "Edit" || tool_name == "MultiEdit") return FileOperation::Edit;
  return std::nullopt;
}

}  // namespace

std::vector<ToolEventFact> emit_claude_tool_events(Records records, const SyncUnit& unit) {
  UnitSecrets secrets;
  return emit_claude_tool_events(records, unit, secrets);
}

std::vector<ToolEventFact> emit_claude_tool_events(Records records, const SyncUnit& unit,
                                                   UnitSecrets& secrets) {
  const auto results = collect_tool_results(records);

  // Nearly every call has its result: sized once, the large facts are not moved on every growth.
  std::vector<ToolEventFact> facts;
  facts.reserve(results.size());
  BlockNumbers numbers;
  for (const Record& record : records) {
    const auto eligible_record = eligible(record);
    if (!eligible_record) continue;
    std::int64_t block_index = numbers.take(*eligible_record);
    for (const Record& block : *eligible_record->content) {
      const std::int64_t index = block_index++;
      if (text_member(block, "type") != "tool_use") continue;
      const auto tool_use_id = text_member(block, "id");
      if (!tool_use_id) continue;

      ToolEventFact fact;
      fact.vendor_session_id = unit.vendor_session_id;
      fact.vendor_message_id = std::string(eligible_record->message_id);
      fact.tool_use_id = std::string(*tool_use_id);
      fact.source_block_index = index;
      fact.event_at = event_time(record, unit);
      fact.tool_name = std::string(text_member(block, "name").value_or(""));

      std::optional<std::string_view> command;
      if (const JsonObject* input = object_member(block, "input")) {
        command = text_member(*input, "command");
        if (const auto path = text_member(*input, "file_path")) {
          fact.repo_relative_paths.push_back(normalize_repo_path(unit.cwd, *path));
        }
      }

      ToolStatus status = ToolStatus::Unknown;
      std::optional<std::string_view> error_text;
      if (const auto it = results.find(*tool_use_id); it != results.end()) {
        const ClaudeToolResult& result = it->second;
        fact.duration_ms = result.duration_ms;
        if (result.interrupted) {
          status = ToolStatus::Unknown;
        } else if (result.is_error) {
          status = ToolStatus::Failure;
          if (result.error_text) error_text = *result.error_text;
        } else {
          status = ToolStatus::Success;
        }
      }
      fact.status = status;
      fill_tool_event_texts(fact, command, status, error_text, secrets);
      facts.push_back(std::move(fact));
    }
  }
  return facts;
}

std::vector<FileEventFact> emit_claude_file_events(Records records, const SyncUnit& unit) {
  std::vector<FileEventFact> facts;
  BlockNumbers numbers;
  for (const Record& record : records) {
    const auto eligible_record = eligible(record);
    if (!eligible_record) continue;
    std::int64_t block_index = numbers.take(*eligible_record);
    for (const Record& block : *eligible_record->content) {
      const std::int64_t index = block_index++;
      if (text_member(block, "type") != "tool_use") continue;
      const auto name = text_member(block, "name");
      const auto operation = name ? file_operation(*name) : std::nullopt;
      const JsonObject* input = object_member(block, "input");
      const auto path = input ? text_member(*input, "file_path") : std::nullopt;
      if (!operation || !path) continue;

      FileEventFact fact;
      fact.vendor_session_id = unit.vendor_session_id;
      fact.vendor_message_id = std::string(eligible_record->message_id);
      fact.source_block_index = index;
      fact.normalized_repo_path = normalize_repo_path(unit.cwd, *path);
      fact.operation = *operation;
      fact.event_at = event_time(record, unit);
      facts.push_back(std::move(fact));
    }
  }
  return facts;
}

}  // namespace wendlow::parser
