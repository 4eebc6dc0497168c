// Claude Code messages: one fact per user turn that carries text and exactly one per assistant
// reply, however many records the reply is spread over, with the reply's token usage.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "message_identity.hpp"
#include "wendlow/parser/emitters.hpp"
#include "wendlow/parser/json.hpp"
#include "wendlow/parser/timestamp.hpp"

namespace wendlow::parser {
namespace {

struct ClaudeUsage {
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t cache_read_tokens = 0;
  std::int64_t cache_creation_tokens = 0;
  std::int64_t cache_creation_5m_tokens = 0;
  std::int64_t cache_creation_1h_tokens = 0;
  std::int64_t reasoning_tokens = 0;
};

// Token counts come from outside, so a sum must not wrap around.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

template <typename Holder>
std::int64_t token_member(const Holder& holder, std::string_view key) {
  return int_member(holder, key).value_or(0);
}

// The reply's message id and its token counts, when the record carries a usage object.
std::optional<std::pair<std::string_view, ClaudeUsage>> claude_usage(const Record& record) {
  const JsonObject* message = object_member(record, "message");
  if (message == nullptr) return std::nullopt;
  const auto id = text_member(*message, "id");
  const JsonObject* usage = object_member(*message, "usage");
  if (!id || usage == nullptr) return std::nullopt;

  ClaudeUsage u;
  u.input_tokens = token_member(*usage, "input_tokens");
  u.output_tokens = token_member(*usage, "output_tokens");
  u.cache_read_tokens = token_member(*usage, "cache_read_input_tokens");
  if (const JsonObject* classes = object_member(*usage, "cache_creation")) {
    u.cache_creation_5m_tokens = token_member(*classes, "ephemeral_5m_input_tokens");
    u.cache_creation_1h_tokens = token_member(*classes, "ephemeral_1h_input_tokens");
  }
  u.cache_creation_tokens =
      int_member(*usage, "cache_creation_input_tokens")
          .value_or(saturating_add(u.cache_creation_5m_tokens, u.cache_creation_1h_tokens));
  return std::pair{*id, u};
}

bool spawns_subagent(const JsonArray& content) {
  for (const Record& block : content) {
    if (text_member(block, "type") != "tool_use") continue;
    const auto name = text_member(block, "name");
    if (name == "Agent" || name == "Task") return true;
  }
  return false;
}

bool user_content_has_text(const Record& content) {
  if (content.is_string()) return true;
  const JsonArray* blocks = content.if_array();
  if (blocks == nullptr) return false;
  for (const Record& block : *blocks) {
    if (text_member(block, "type") == "text") return true;
  }
  return false;
}

std::int64_t event_time(const Record& record, const SyncUnit& unit) {
  if (const auto text = text_member(record, "timestamp")) {
    if (const auto ms = parse_timestamp_ms(*text)) return *ms;
  }
  return unit.vendor_started_at.value_or(0);
}

MessageFact unit_message(const Record& record, const SyncUnit& unit) {
  MessageFact fact;
  fact.vendor_session_id = unit.vendor_session_id;
  fact.event_at = event_time(record, unit);
  fact.agent_depth = unit.agent_depth;
  fact.is_sidechain = bool_member(record, "isSidechain").value_or(false);
  copy_unit_identity(fact, unit);
  return fact;
}

}  // namespace

std::vector<MessageFact> emit_claude_messages(Records records, const SyncUnit& unit) {
  // Keys view the records' own strings, which outlive this call.
  std::unordered_map<std::string_view, ClaudeUsage> usage_by_id;
  for (const Record& record : records) {
    if (auto found = claude_usage(record)) usage_by_id.try_emplace(found->first, found->second);
  }

  std::unordered_set<std::string_view> spawning_ids;
  for (const Record& record : records) {
    const JsonObject* message = object_member(record, "message");
    if (message == nullptr) continue;
    const JsonArray* content = array_member(*message, "content");
    const auto id = text_member(*message, "id");
    if (content != nullptr && id && spawns_subagent(*content)) spawning_ids.insert(*id);
  }

  std::vector<MessageFact> facts;
  std::unordered_set<std::string_view> emitted_ids;
  std::int64_t turn = 0;
  for (const Record& record : records) {
    const auto type = text_member(record, "type");
    const JsonObject* message = object_member(record, "message");
    if (!type || message == nullptr) continue;

    if (*type == "assistant") {
      const auto id = text_member(*message, "id");
      if (!id || !emitted_ids.insert(*id).second) continue;
      MessageFact fact = unit_message(record, unit);
      fact.vendor_message_id = std::string(*id);
      fact.role = MessageRole::Assistant;
      fact.model = std::string(text_member(*message, "model").value_or(""));
      if (const auto it = usage_by_id.find(*id); it != usage_by_id.end()) {
        const ClaudeUsage& u = it->second;
        fact.input_tokens = u.input_tokens;
        fact.output_tokens = u.output_tokens;
        fact.cache_read_tokens = u.cache_read_tokens;
        fact.cache_creation_tokens = u.cache_creation_tokens;
        fact.cache_creation_5m_tokens = u.cache_creation_5m_tokens;
        fact.cache_creation_1h_tokens = u.cache_creation_1h_tokens;
        fact.reasoning_tokens = u.reasoning_tokens;
        fact.token_coverage = TokenCoverage::Full;
        fact.cache_coverage = CacheCoverage::Full;
      }
      fact.is_subagent_spawn = spawning_ids.contains(*id);
      fact.turn_index = turn++;
      facts.push_back(std::move(fact));
    } else if (*type == "user") {
      const Record* content = member(*message, "content");
      if (content == nullptr || !user_content_has_text(*content)) continue;
      MessageFact fact = unit_message(record, unit);
      if (const auto uuid = text_member(record, "uuid")) fact.vendor_message_id = std::string(*uuid);
      fact.role = MessageRole::User;
      fact.turn_index = turn++;
      facts.push_back(std::move(fact));
    }
  }
  return facts;
}

}  // namespace wendlow::parser
