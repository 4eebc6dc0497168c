#include "wendlow/parser/facts.hpp"

#include <algorithm>
#include <iterator>

namespace wendlow::parser {

namespace {

template <typename E, std::size_t N>
std::string_view pick(E v, const std::string_view (&names)[N]) {
  const auto i = static_cast<std::size_t>(v);
  return i < N ? names[i] : std::string_view();
}

// A unit's fact texts are kept until its batches are accepted: each is written into a buffer the
// caller keeps from one fact to the next and copied out at its exact size, instead of keeping the
// slack of a grown string.
template <typename Fact>
std::string one_fact_json(const Fact& fact, std::string& scratch) {
  constexpr std::size_t kKeptBufferBytes = 64u << 10;
  StringSink sink{std::move(scratch)};
  sink.out.clear();
  write_fact(sink, fact);
  std::string json(sink.out);
  if (sink.out.capacity() <= kKeptBufferBytes) scratch = std::move(sink.out);
  return json;
}

template <typename Fact>
void move_list(std::vector<Fact>& dst, std::vector<Fact>& src) {
  if (dst.empty()) {
    dst = std::move(src);
    src.clear();
    return;
  }
  // Grown geometrically: reserving the exact size would move every earlier fact again on each
  // append.
  if (const std::size_t need = dst.size() + src.size(); need > dst.capacity()) {
    dst.reserve(std::max(need, 2 * dst.capacity()));
  }
  std::move(src.begin(), src.end(), std::back_inserter(dst));
  src.clear();
}

}  // namespace

std::string_view to_text(MessageRole v) {
  static constexpr std::string_view k[] = {"user", "assistant", "system", "tool", "other"};
  return pick(v, k);
}
std::string_view to_text(TokenCoverage v) {
  static constexpr std::string_view k[] = {"full", "partial", "missing"};
  return pick(v, k);
}
std::string_view to_text(CacheCoverage v) {
  static constexpr std::string_view k[] = {"full", "missing"};
  return pick(v, k);
}
std::string_view to_text(ToolStatus v) {
  static constexpr std::string_view k[] = {"success", "failure", "unknown"};
  return pick(v, k);
}
std::string_view to_text(ErrorCategory v) {
  static constexpr std::string_view k[] = {"unknown",
                                           "missing_file",
                                           "read_directory",
                                           "edit_before_read",
                                           "stale_file_before_edit",
                                           "external_schema_validation",
                                           "runtime_env_mismatch",
                                           "tool_input_validation",
                                           "human_or_policy_rejection",
                                           "wrong_tool_name",
                                           "oversized_read",
                                           "other"};
  return pick(v, k);
}
std::string_view to_text(ErrorCategoryCoverage v) {
  static constexpr std::string_view k[] = {"not_applicable", "classified", "unknown"};
  return pick(v, k);
}
std::string_view to_text(NavigationKind v) {
  static constexpr std::string_view k[] = {"none", "search", "file_read", "directory_list",
                                           "directory_change"};
  return pick(v, k);
}
std::string_view to_text(NavigationHintCoverage v) {
  static constexpr std::string_view k[] = {"not_applicable", "structured", "unknown"};
  return pick(v, k);
}
std::string_view to_text(FileOperation v) {
  static constexpr std::string_view k[] = {"read",   "write",  "edit", "create",
                                           "delete", "rename", "other"};
  return pick(v, k);
}
std::string_view to_text(CapabilityKind v) {
  static constexpr std::string_view k[] = {"base_instructions", "dynamic_tools", "mcp_servers",
                                           "other"};
  return pick(v, k);
}
std::string_view to_text(LinkConfidence v) {
  static constexpr std::string_view k[] = {"high", "medium", "low"};
  return pick(v, k);
}
std::string_view to_text(LinkEvidence v) {
  static constexpr std::string_view k[] = {"assistant_text", "tool_output", "transcript_record"};
  return pick(v, k);
}

void append_facts(ParsedFacts& destination, ParsedFacts&& source) {
  move_list(destination.messages, source.messages);
  move_list(destination.tool_events, source.tool_events);
  move_list(destination.file_events, source.file_events);
  move_list(destination.capability_snapshots, source.capability_snapshots);
  move_list(destination.pull_request_links, source.pull_request_links);
}

bool FactTexts::empty() const {
  for (const auto& list : lists) {
    if (!list.empty()) return false;
  }
  return true;
}

std::size_t FactTexts::size() const {
  std::size_t n = 0;
  for (const auto& list : lists) n += list.size();
  return n;
}

void append_texts(FactTexts& destination, FactTexts&& source) {
  for (std::size_t i = 0; i < destination.lists.size(); ++i) {
    move_list(destination.lists[i], source.lists[i]);
  }
}

std::string fact_json(const MessageFact& fact, std::string& scratch) {
  return one_fact_json(fact, scratch);
}
std::string fact_json(const ToolEventFact& fact, std::string& scratch) {
  return one_fact_json(fact, scratch);
}
std::string fact_json(const FileEventFact& fact, std::string& scratch) {
  return one_fact_json(fact, scratch);
}
std::string fact_json(const CapabilitySnapshotFact& fact, std::string& scratch) {
  return one_fact_json(fact, scratch);
}
std::string fact_json(const PullRequestLinkFact& fact, std::string& scratch) {
  return one_fact_json(fact, scratch);
}

std::int64_t facts_json_len(const ParsedFacts& facts) {
  // Counting the bytes gives exactly the length of the buffer the same writer would fill.
  CountingSink sink;
  serialize_facts(facts, sink);
  return sink.count;
}

}  // namespace wendlow::parser
