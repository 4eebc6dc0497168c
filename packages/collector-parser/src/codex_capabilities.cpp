// Codex capability snapshots: for every "session_meta" record, a measured and fingerprinted summary
// of its base instructions and of its dynamic tools. The texts never leave the parser; a snapshot
// already emitted for the unit (same kind, same hash) is not repeated.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "codex_records.hpp"
#include "wendlow/parser/emitters.hpp"
#include "wendlow/parser/json_writer.hpp"
#include "wendlow/parser/sha256.hpp"
#include "wendlow/parser/unicode.hpp"

namespace wendlow::parser {

namespace {

struct SnapshotCandidate {
  CapabilityKind kind = CapabilityKind::Other;
  std::string content_hash;
  std::string label;
  std::int64_t item_count = 0;
  std::int64_t total_size_bytes = 0;
  std::int64_t total_tokens_estimate = 0;
};

std::string content_hash(std::string_view text) { return "sha256:" + sha256_hex(text); }

// Ceiling of the number of characters (Unicode scalar values) divided by 4.
std::int64_t token_estimate(std::string_view text) {
  const auto chars = std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;  // not a continuation byte
  });
  return static_cast<std::int64_t>((chars + 3) / 4);
}

// The size, token estimate and hash of the summarised text.
SnapshotCandidate measured(CapabilityKind kind, std::string_view text, std::int64_t items,
                           std::string label) {
  SnapshotCandidate c;
  c.kind = kind;
  c.content_hash = content_hash(text);
  c.label = std::move(label);
  c.item_count = items;
  c.total_size_bytes = static_cast<std::int64_t>(text.size());
  c.total_tokens_estimate = token_estimate(text);
  return c;
}

// Compact JSON with object members in ascending byte order of their keys at every depth and the
// escapes of the fact writer; integers in plain decimal, other numbers in the shortest form that
// reads back to the same double.
template <typename Sink>
void write_canonical_json(Sink& sink, const Record& value) {
  switch (value.kind()) {
    case boost::json::kind::null: sink.append(std::string_view("null")); break;
    case boost::json::kind::bool_: write_json_bool(sink, value.get_bool()); break;
    case boost::json::kind::int64: write_json_int(sink, value.get_int64()); break;
    case boost::json::kind::uint64: write_json_uint(sink, value.get_uint64()); break;
    case boost::json::kind::double_: {
      // The shortest form that reads back to the same double.
      char buf[32];
      const auto result = std::to_chars(buf, buf + sizeof buf, value.get_double());
      sink.append(std::string_view(buf, static_cast<std::size_t>(result.ptr - buf)));
      break;
    }
    case boost::json::kind::string: {
      const auto& s = value.get_string();
      write_json_string(sink, std::string_view(s.data(), s.size()));
      break;
    }
    case boost::json::kind::array: {
      sink.append('[');
      bool first = true;
      for (const Record& element : value.get_array()) {
        if (!first) sink.append(',');
        first = false;
        write_canonical_json(sink, element);
      }
      sink.append(']');
      break;
    }
    case boost::json::kind::object: {
      sink.append('{');
      bool first = true;
      for (const auto* kv : sorted_members(value.get_object())) {
        if (!first) sink.append(',');
        first = false;
        write_json_string(sink, kv->key());
        sink.append(':');
        write_canonical_json(sink, kv->value());
      }
      sink.append('}');
      break;
    }
  }
}

std::optional<SnapshotCandidate> base_instructions_candidate(const JsonObject& payload) {
  const Record* base = member(payload, "base_instructions");
  std::optional<std::string_view> source = as_text(base);
  if (!source) {
    if (const JsonObject* object = as_object(base)) source = text_member(*object, "text");
  }
  if (!source) return std::nullopt;
  const std::string_view text = trim_white_space(*source);
  if (text.empty()) return std::nullopt;
  return measured(CapabilityKind::BaseInstructions, text, 1, "base instructions");
}

std::optional<SnapshotCandidate> dynamic_tools_candidate(const JsonObject& payload) {
  const JsonArray* tools = array_member(payload, "dynamic_tools");
  if (tools == nullptr || tools->empty()) return std::nullopt;
  // Sorted element texts make the hash independent of the order in which tools are listed.
  std::vector<std::string> elements;
  elements.reserve(tools->size());
  for (const Record& tool : *tools) {
    StringSink sink;
    write_canonical_json(sink, tool);
    elements.push_back(std::move(sink.out));
  }
  std::sort(elements.begin(), elements.end());  // char_traits<char> compares bytes as unsigned
  std::string joined;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    joined.append(elements[i]);
  }
  const std::size_t count = elements.size();
  return measured(CapabilityKind::DynamicTools, joined, static_cast<std::int64_t>(count),
                  std::to_string(count) + " dynamic tool" + (count == 1 ? "" : "s"));
}

}  // namespace

std::vector<CapabilitySnapshotFact> emit_codex_capability_snapshots(Records records,
                                                                    const SyncUnit& unit) {
  std::vector<CapabilitySnapshotFact> facts;
  std::unordered_set<std::string> emitted;  // "kind:content hash"
  for (const Record& record : records) {
    if (text_member(record, "type") != "session_meta") continue;
    const JsonObject* payload = codex_payload(record);
    if (payload == nullptr) continue;
    const std::int64_t event_at = codex_record_time(record, unit);
    std::optional<SnapshotCandidate> candidates[] = {base_instructions_candidate(*payload),
                                                     dynamic_tools_candidate(*payload)};
    for (auto& candidate : candidates) {
      if (!candidate) continue;
      std::string key = std::string(to_text(candidate->kind)) + ":" + candidate->content_hash;
      if (!emitted.insert(std::move(key)).second) continue;
      CapabilitySnapshotFact f;
      f.vendor_session_id = unit.vendor_session_id;
      f.stable_turn_index = static_cast<std::int64_t>(facts.size());
      f.event_at = event_at;
      f.capability_kind = candidate->kind;
      f.item_count = candidate->item_count;
      f.total_size_bytes = candidate->total_size_bytes;
      f.total_tokens_estimate = candidate->total_tokens_estimate;
      f.content_hash = std::move(candidate->content_hash);
      f.redacted_label = std::move(candidate->label);
      facts.push_back(std::move(f));
    }
  }
  return facts;
}

}  // namespace wendlow::parser
