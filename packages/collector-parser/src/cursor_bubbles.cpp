// Cursor composer bubbles to message, tool-event and file-event facts. A bubble names its own
// composer ("__composer_id"), which takes precedence over the unit's session id.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "message_identity.hpp"
#include "wendlow/parser/cursor.hpp"
#include "wendlow/parser/emitters.hpp"
#include "wendlow/parser/paths.hpp"
#include "wendlow/parser/timestamp.hpp"

namespace wendlow::parser {
namespace {

std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::string session_id(const JsonObject& bubble, const SyncUnit& unit) {
  if (const auto id = text_member(bubble, "__composer_id")) return std::string(*id);
  return unit.vendor_session_id;
}

std::optional<std::string> message_id(const JsonObject& bubble) {
  return owned(text_member(bubble, "bubbleId"));
}

// "createdAt" as integer milliseconds or as a timestamp text; otherwise the unit's start, else 0.
std::int64_t event_time(const JsonObject& bubble, const SyncUnit& unit) {
  const Record* created = member(bubble, "createdAt");
  if (const auto ms = as_int(created)) return *ms;
  if (const auto text = as_text(created)) {
    if (const auto ms = parse_timestamp_ms(*text)) return *ms;
  }
  return unit.vendor_started_at.value_or(0);
}

bool non_empty_text(const std::optional<std::string_view>& text) {
  return text.has_value() && !text->empty();
}

// Type 1 is always a user message; type 2 only when it shows text or reasoning.
std::optional<MessageRole> message_role(const JsonObject& bubble) {
  const auto type = int_member(bubble, "type");
  if (type == 1) return MessageRole::User;
  if (type != 2) return std::nullopt;
  if (non_empty_text(text_member(bubble, "text"))) return MessageRole::Assistant;
  if (const auto* thinking = object_member(bubble, "thinking")) {
    if (non_empty_text(text_member(*thinking, "text"))) return MessageRole::Assistant;
  }
  return std::nullopt;
}

ToolStatus tool_status(std::string_view status) {
  if (status == "error") return ToolStatus::Failure;
  if (status == "completed") return ToolStatus::Success;
  return ToolStatus::Unknown;
}

// The file operation a tool name stands for, by substring in this order; the first hit decides.
std::optional<FileOperation> file_operation(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, FileOperation>, 7> kRules = {{
      {"delete", FileOperation::Delete},
      {"create", FileOperation::Create},
      {"new_file", FileOperation::Create},
      {"edit", FileOperation::Edit},
      {"search_replace", FileOperation::Edit},
      {"write", FileOperation::Edit},
      {"read_file", FileOperation::Read},
  }};
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [needle, operation] : kRules) {
    if (lower.find(needle) != std::string::npos) return operation;
  }
  return std::nullopt;
}

}  // namespace

std::optional<CursorToolCall> read_cursor_tool_call(const Record& bubble) {
  const JsonObject* call = object_member(bubble, "toolFormerData");
  if (call == nullptr) return std::nullopt;

  std::optional<Record> params;
  if (const auto text = text_member(*call, "params")) params = decode_record(*text);

  CursorToolCall out;
  if (params && params->is_object()) {
    const JsonObject& p = params->get_object();
    // A "targetFile" of another type hides "effectiveUri": the call named its target, just not
    // as a text.
    const Record* target = member(p, "targetFile");
    if (target == nullptr) target = member(p, "effectiveUri");
    out.target_path = owned(as_text(target));
    out.command = owned(text_member(p, "command"));
  }
  out.name = std::string(text_member(*call, "name").value_or(""));
  out.status = std::string(text_member(*call, "status").value_or(""));
  out.tool_call_id = owned(text_member(*call, "toolCallId"));
  out.result = owned(text_member(*call, "result"));
  return out;
}

std::vector<MessageFact> emit_cursor_messages(Records records, const SyncUnit& unit) {
  std::vector<MessageFact> out;
  for (const Record& record : records) {
    const JsonObject* bubble = record.if_object();
    if (bubble == nullptr) continue;
    const auto role = message_role(*bubble);
    if (!role) continue;

    MessageFact fact;
    fact.vendor_session_id = session_id(*bubble, unit);
    fact.vendor_message_id = message_id(*bubble);
    fact.turn_index = static_cast<std::int64_t>(out.size());
    fact.role = *role;
    fact.event_at = event_time(*bubble, unit);
    fact.model = std::string(text_member(*bubble, "__model").value_or(""));
    if (const auto* tokens = object_member(*bubble, "tokenCount")) {
      fact.input_tokens = int_member(*tokens, "inputTokens").value_or(0);
      fact.output_tokens = int_member(*tokens, "outputTokens").value_or(0);
    }
    // Cursor reports no cache or reasoning counts, so coverage is never full.
    fact.token_coverage = (fact.input_tokens > 0 || fact.output_tokens > 0)
                              ? TokenCoverage::Partial
                              : TokenCoverage::Missing;
    fact.cache_coverage = CacheCoverage::Missing;
    fact.agent_depth = 0;
    copy_unit_identity(fact, unit);
    out.push_back(std::move(fact));
  }
  return out;
}

std::vector<ToolEventFact> emit_cursor_tool_events(Records records, const SyncUnit& unit) {
  UnitSecrets secrets;
  return emit_cursor_tool_events(records, unit, secrets);
}

std::vector<ToolEventFact> emit_cursor_tool_events(Records records, const SyncUnit& unit,
                                                   UnitSecrets& secrets) {
  std::vector<ToolEventFact> out;
  for (const Record& record : records) {
    const JsonObject* bubble = record.if_object();
    if (bubble == nullptr) continue;
    auto call = read_cursor_tool_call(record);
    if (!call || call->name.empty()) continue;

    ToolEventFact fact;
    fact.vendor_session_id = session_id(*bubble, unit);
    fact.vendor_message_id = message_id(*bubble);
    fact.tool_use_id = std::move(call->tool_call_id);
    fact.source_block_index = static_cast<std::int64_t>(out.size());
    fact.event_at = event_time(*bubble, unit);
    fact.tool_name = std::move(call->name);
    fact.status = tool_status(call->status);
    // Only a failure carries an error text.
    std::optional<std::string_view> error_text;
    if (fact.status == ToolStatus::Failure && call->result) error_text = *call->result;
    std::optional<std::string_view> command;
    if (call->command) command = *call->command;
    fill_tool_event_texts(fact, command, fact.status, error_text, secrets);
    out.push_back(std::move(fact));
  }
  return out;
}

std::vector<FileEventFact> emit_cursor_file_events(Records records, const SyncUnit& unit) {
  std::vector<FileEventFact> out;
  for (const Record& record : records) {
    const JsonObject* bubble = record.if_object();
    if (bubble == nullptr) continue;
    const auto call = read_cursor_tool_call(record);
    if (!call) continue;
    const auto operation = file_operation(call->name);
    if (!operation || !call->target_path) continue;

    FileEventFact fact;
    fact.vendor_session_id = session_id(*bubble, unit);
    fact.vendor_message_id = message_id(*bubble);
    fact.source_block_index = static_cast<std::int64_t>(out.size());
    fact.normalized_repo_path = normalize_repo_path(unit.cwd, *call->target_path);
    fact.operation = *operation;
    fact.event_at = event_time(*bubble, unit);
    out.push_back(std::move(fact));
  }
  return out;
}

}  // namespace wendlow::parser
