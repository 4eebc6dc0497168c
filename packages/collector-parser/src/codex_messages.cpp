// Codex messages: one fact per user message, one per stretch of assistant activity, and one per
// token-count event that advances the session's running totals, carrying the tokens spent since
// the previous such event.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "codex_records.hpp"
#include "message_identity.hpp"
#include "wendlow/parser/emitters.hpp"

namespace wendlow::parser {

namespace {

// Token counts come straight from the transcript, so any int64 may appear.
std::int64_t floored_difference(std::int64_t a, std::int64_t b) {
  const std::int64_t d = saturating_sub(a, b);
  return d < 0 ? 0 : d;
}

enum class RecordKind { UserMessage, AssistantItem, TokenCount, Other };

RecordKind codex_record_kind(const Record& record) {
  const auto type = text_member(record, "type");
  if (!type) return RecordKind::Other;
  const JsonObject* payload = codex_payload(record);
  if (*type == "response_item") {
    if (payload == nullptr || text_member(*payload, "type") != "message") {
      return RecordKind::AssistantItem;
    }
    const auto role = text_member(*payload, "role");
    if (role == "user") return RecordKind::UserMessage;
    if (role == "assistant") return RecordKind::AssistantItem;
    return RecordKind::Other;
  }
  if (*type == "event_msg" && payload != nullptr &&
      text_member(*payload, "type") == "token_count") {
    return RecordKind::TokenCount;
  }
  return RecordKind::Other;
}

struct CodexTokenUsage {
  std::int64_t input_tokens = 0;
  std::int64_t cached_input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t reasoning_output_tokens = 0;
  std::int64_t total_tokens = 0;
};

// The usage carried by one message fact.
struct MessageUsage {
  std::int64_t input = 0;
  std::int64_t cache_read = 0;
  std::int64_t output = 0;
  std::int64_t reasoning = 0;
};

CodexTokenUsage read_usage(const JsonObject& usage) {
  const auto count = [&](std::string_view key) { return int_member(usage, key).value_or(0); };
  return {count("input_tokens"), count("cached_input_tokens"), count("output_tokens"),
          count("reasoning_output_tokens"), count("total_tokens")};
}

const JsonObject* usage_object(const JsonObject& payload, std::string_view key) {
  const JsonObject* info = object_member(payload, "info");
  return info ? object_member(*info, key) : nullptr;
}

std::optional<CodexTokenUsage> codex_total_usage(const JsonObject& payload) {
  const JsonObject* total = usage_object(payload, "total_token_usage");
  if (total == nullptr) return std::nullopt;
  return read_usage(*total);
}

std::optional<MessageUsage> codex_last_usage(const JsonObject& payload) {
  const JsonObject* last = usage_object(payload, "last_token_usage");
  if (last == nullptr) return std::nullopt;
  const CodexTokenUsage u = read_usage(*last);
  return MessageUsage{floored_difference(u.input_tokens, u.cached_input_tokens),
                      u.cached_input_tokens, u.output_tokens, u.reasoning_output_tokens};
}

// The tokens spent between the baseline totals and the new totals.
MessageUsage usage_since(const CodexTokenUsage& totals, const CodexTokenUsage& baseline) {
  const std::int64_t d_in = floored_difference(totals.input_tokens, baseline.input_tokens);
  const std::int64_t d_cached =
      floored_difference(totals.cached_input_tokens, baseline.cached_input_tokens);
  return MessageUsage{
      floored_difference(d_in, d_cached),
      d_cached,
      floored_difference(totals.output_tokens, baseline.output_tokens),
      floored_difference(totals.reasoning_output_tokens, baseline.reasoning_output_tokens),
  };
}

struct MessageEntry {
  MessageRole role = MessageRole::Assistant;
  std::size_t source = 0;  // index of the source record
  std::optional<MessageUsage> usage;
};

std::vector<MessageEntry> plan_entries(Records records) {
  std::vector<MessageEntry> entries;
  // Index of the last assistant item not yet represented, kNone when there is none. A stretch of
  // assistant items is represented by its last record.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t pending = kNone;
  CodexTokenUsage baseline;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record& record = records[i];
    switch (codex_record_kind(record)) {
      case RecordKind::UserMessage:
        if (pending != kNone) entries.push_back({MessageRole::Assistant, pending, std::nullopt});
        entries.push_back({MessageRole::User, i, std::nullopt});
        pending = kNone;
        break;
      case RecordKind::AssistantItem: pending = i; break;
      case RecordKind::TokenCount: {
        const JsonObject& payload = *codex_payload(record);
        const auto totals = codex_total_usage(payload);
        if (!totals || totals->total_tokens == baseline.total_tokens) break;
        // A smaller total means the running totals restarted: the event's own last usage is
        // the best account of what it cost.
        const std::optional<MessageUsage> usage = totals->total_tokens > baseline.total_tokens
                                                      ? usage_since(*totals, baseline)
                                                      : codex_last_usage(payload);
        entries.push_back({MessageRole::Assistant, i, usage});
        baseline = *totals;
        pending = kNone;
        break;
      }
      case RecordKind::Other: break;
    }
  }
  if (pending != kNone) entries.push_back({MessageRole::Assistant, pending, std::nullopt});
  return entries;
}

// The model of the latest "turn_context" record at or before each entry's source record.
std::vector<std::string_view> entry_models(Records records,
                                           const std::vector<MessageEntry>& entries) {
  std::vector<std::string_view> models;
  models.reserve(entries.size());
  std::string_view current;
  std::size_t next = 0;
  for (std::size_t i = 0; i < records.size() && next < entries.size(); ++i) {
    if (text_member(records[i], "type") == "turn_context") {
      if (const JsonObject* payload = codex_payload(records[i])) {
        if (const auto model = text_member(*payload, "model")) current = *model;
      }
    }
    while (next < entries.size() && entries[next].source == i) {
      models.push_back(current);
      ++next;
    }
  }
  return models;
}

}  // namespace

std::vector<MessageFact> emit_codex_messages(Records records, const SyncUnit& unit) {
  const std::vector<MessageEntry> entries = plan_entries(records);
  const std::vector<std::string_view> models = entry_models(records, entries);
  std::vector<MessageFact> facts;
  facts.reserve(entries.size());
  for (std::size_t n = 0; n < entries.size(); ++n) {
    const MessageEntry& entry = entries[n];
    MessageFact f;
    f.vendor_session_id = unit.vendor_session_id;
    f.turn_index = static_cast<std::int64_t>(n);
    f.role = entry.role;
    f.event_at = codex_record_time(records[entry.source], unit);
    f.model = std::string(models[n]);
    if (entry.usage) {
      f.input_tokens = entry.usage->input;
      f.output_tokens = entry.usage->output;
      f.cache_read_tokens = entry.usage->cache_read;
      f.reasoning_tokens = entry.usage->reasoning;
      f.token_coverage = TokenCoverage::Full;
      f.cache_coverage = CacheCoverage::Full;
    } else {
      f.token_coverage = TokenCoverage::Missing;
      f.cache_coverage = CacheCoverage::Missing;
    }
    copy_unit_identity(f, unit);
    facts.push_back(std::move(f));
  }
  return facts;
}

}  // namespace wendlow::parser
