// Codex tool events: one fact per "function_call" record, paired with the latest
// "function_call_output" of the same call id for its status, exit code, error text and duration.

#include <re2/re2.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "codex_records.hpp"
#include "wendlow/parser/emitters.hpp"

namespace wendlow::parser {

namespace {

constexpr std::int64_t kMaxDurationMs = 30LL * 24 * 60 * 60 * 1000;

const RE2& exit_code_pattern() {
  // \d is spelled \p{Nd} so that any Unicode decimal digit reaches the group; only ASCII digits
  // then read as a number.
  static const RE2 pattern(R"((?im)^Process exited with code (-?\p{Nd}+)[ \t]*$)");
  return pattern;
}

// A signed decimal integer made of ASCII digits only and within the int64 range.
std::optional<std::int64_t> read_decimal(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// The output text of a "function_call_output" payload: "output" as a text, or as an object
// holding a text "output".
std::optional<std::string_view> output_text(const JsonObject& payload) {
  const Record* output = member(payload, "output");
  if (const auto text = as_text(output)) return text;
  if (const JsonObject* object = as_object(output)) return text_member(*object, "output");
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> codex_exit_code(std::string_view output) {
  const RE2& pattern = exit_code_pattern();
  const re2::StringPiece text(output.data(), output.size());
  re2::StringPiece groups[2];
  std::size_t pos = 0;
  while (pos <= text.size() && pattern.Match(text, pos, text.size(), RE2::UNANCHORED, groups, 2)) {
    if (const auto code = read_decimal(std::string_view(groups[1].data(), groups[1].size()))) {
      return code;
    }
    // A match is never empty, so this always moves on.
    pos = static_cast<std::size_t>(groups[0].data() - text.data()) + groups[0].size();
  }
  return std::nullopt;
}

std::vector<ToolEventFact> emit_codex_tool_events(Records records, const SyncUnit& unit) {
  UnitSecrets secrets;
  return emit_codex_tool_events(records, unit, secrets);
}

std::vector<ToolEventFact> emit_codex_tool_events(Records records, const SyncUnit& unit,
                                                  UnitSecrets& secrets) {
  std::unordered_map<std::string_view, const Record*> outputs;
  for (const Record& record : records) {
    const JsonObject* payload = codex_payload(record);
    if (payload == nullptr || text_member(*payload, "type") != "function_call_output") continue;
    if (const auto call_id = text_member(*payload, "call_id")) {
      outputs.insert_or_assign(*call_id, &record);
    }
  }

  std::vector<ToolEventFact> facts;
  for (const Record& record : records) {
    const JsonObject* payload = codex_payload(record);
    if (payload == nullptr || text_member(*payload, "type") != "function_call") continue;
    const auto call_id = text_member(*payload, "call_id");
    if (!call_id) continue;
    const std::string_view name = text_member(*payload, "name").value_or("");

    std::optional<Record> arguments;  // keeps the command text alive
    std::optional<std::string_view> command;
    if (name == "exec_command") {
      if (const auto text = text_member(*payload, "arguments")) {
        arguments = decode_record(*text);
        if (arguments) command = text_member(*arguments, "cmd");
      }
    }

    const auto found = outputs.find(*call_id);
    const Record* output_record = found == outputs.end() ? nullptr : found->second;
    std::optional<std::string_view> output;
    if (output_record != nullptr) output = output_text(*codex_payload(*output_record));
    const std::optional<std::int64_t> exit_code = output ? codex_exit_code(*output) : std::nullopt;
    ToolStatus status = ToolStatus::Unknown;
    if (exit_code) status = *exit_code == 0 ? ToolStatus::Success : ToolStatus::Failure;

    ToolEventFact f;
    f.vendor_session_id = unit.vendor_session_id;
    f.tool_use_id = std::string(*call_id);
    f.source_block_index = static_cast<std::int64_t>(facts.size());
    f.event_at = codex_record_time(record, unit);
    f.tool_name = std::string(name);
    f.status = status;
    f.exit_code = exit_code;
    if (output_record != nullptr) {
      const std::int64_t d = saturating_sub(codex_record_time(*output_record, unit), f.event_at);
      if (d >= 0 && d <= kMaxDurationMs) f.duration_ms = d;
    }
    // A failed command's whole output is its error text.
    fill_tool_event_texts(f, command, status, status == ToolStatus::Failure ? output : std::nullopt,
                          secrets);
    facts.push_back(std::move(f));
  }
  return facts;
}

}  // namespace wendlow::parser
