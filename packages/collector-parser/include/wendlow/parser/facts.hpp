#pragma once
// The five fact records the collector sends, their enumerations and their byte-exact JSON form.
//
// One writer template produces the JSON of a fact; `fact_json` (hashed per fact), `facts_json_len`
// (measured per unit) and `serialize_facts` (the request body) all go through it, so their bytes
// can never differ.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wendlow/parser/json_writer.hpp"

namespace wendlow::parser {

enum class MessageRole : std::uint8_t { User, Assistant, System, Tool, Other };
enum class TokenCoverage : std::uint8_t { Full, Partial, Missing };
enum class CacheCoverage : std::uint8_t { Full, Missing };
enum class ToolStatus : std::uint8_t { Success, Failure, Unknown };
enum class ErrorCategory : std::uint8_t {
  Unknown,
  MissingFile,
  ReadDirectory,
  EditBeforeRead,
  StaleFileBeforeEdit,
  ExternalSchemaValidation,
  RuntimeEnvMismatch,
  ToolInputValidation,
  HumanOrPolicyRejection,
  WrongToolName,
  OversizedRead,
  Other,
};
enum class ErrorCategoryCoverage : std::uint8_t { NotApplicable, Classified, Unknown };
enum class NavigationKind : std::uint8_t { None, Search, FileRead, DirectoryList, DirectoryChange };
enum class NavigationHintCoverage : std::uint8_t { NotApplicable, Structured, Unknown };
enum class FileOperation : std::uint8_t { Read, Write, Edit, Create, Delete, Rename, Other };
enum class CapabilityKind : std::uint8_t { BaseInstructions, DynamicTools, McpServers, Other };
enum class LinkConfidence : std::uint8_t { High, Medium, Low };
enum class LinkEvidence : std::uint8_t { AssistantText, ToolOutput, TranscriptRecord };

// The JSON text of each enumeration value.
std::string_view to_text(MessageRole v);
std::string_view to_text(TokenCoverage v);
std::string_view to_text(CacheCoverage v);
std::string_view to_text(ToolStatus v);
std::string_view to_text(ErrorCategory v);
std::string_view to_text(ErrorCategoryCoverage v);
std::string_view to_text(NavigationKind v);
std::string_view to_text(NavigationHintCoverage v);
std::string_view to_text(FileOperation v);
std::string_view to_text(CapabilityKind v);
std::string_view to_text(LinkConfidence v);
std::string_view to_text(LinkEvidence v);

struct MessageFact {
  std::string vendor_session_id;
  std::optional<std::string> vendor_message_id;
  std::int64_t turn_index = 0;
  MessageRole role = MessageRole::Other;
  std::int64_t event_at = 0;
  std::string model;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t cache_read_tokens = 0;
  std::int64_t cache_creation_tokens = 0;
  std::int64_t cache_creation_5m_tokens = 0;
  std::int64_t cache_creation_1h_tokens = 0;
  std::int64_t reasoning_tokens = 0;
  TokenCoverage token_coverage = TokenCoverage::Missing;
  CacheCoverage cache_coverage = CacheCoverage::Missing;
  std::int64_t agent_depth = 0;
  bool is_subagent_spawn = false;
  bool is_sidechain = false;
  std::string agent_id;
  std::string normalized_git_remote;
  std::string repo_path_fallback;
  std::string git_branch;
  std::string git_head_sha;
  std::optional<std::int64_t> vendor_started_at;
  std::int64_t dropped_sensitive = 0;
};

struct ToolEventFact {
  std::string vendor_session_id;
  std::optional<std::string> vendor_message_id;
  std::optional<std::string> tool_use_id;
  std::int64_t source_block_index = 0;
  std::int64_t event_at = 0;
  std::string tool_name;
  std::string command_family;
  std::string command_program;
  std::string command_subcommand;
  ToolStatus status = ToolStatus::Unknown;
  ErrorCategory error_category = ErrorCategory::Unknown;
  ErrorCategoryCoverage error_category_coverage = ErrorCategoryCoverage::NotApplicable;
  std::optional<std::int64_t> exit_code;
  std::optional<std::int64_t> duration_ms;
  bool is_navigation = false;
  NavigationKind navigation_kind = NavigationKind::None;
  NavigationHintCoverage navigation_hint_coverage = NavigationHintCoverage::NotApplicable;
  std::string navigation_path_hint;
  std::string navigation_pattern_hint;
  std::vector<std::string> repo_relative_paths;
  std::string extracted_provider;
  std::string extracted_repo;
  std::optional<std::int64_t> extracted_pr_number;
  std::string command_excerpt;
  std::string error_excerpt;
  std::string extracted_subagent_agent_id;
  std::string extracted_subagent_model;
  std::int64_t extracted_subagent_input_tokens = 0;
  std::int64_t extracted_subagent_output_tokens = 0;
  std::int64_t extracted_subagent_cache_read_tokens = 0;
  std::int64_t extracted_subagent_cache_creation_tokens = 0;
  std::int64_t dropped_sensitive = 0;
};

struct FileEventFact {
  std::string vendor_session_id;
  std::optional<std::string> vendor_message_id;
  std::int64_t source_block_index = 0;
  std::string normalized_repo_path;
  FileOperation operation = FileOperation::Other;
  std::int64_t event_at = 0;
  std::int64_t dropped_sensitive = 0;
};

struct CapabilitySnapshotFact {
  std::string vendor_session_id;
  std::optional<std::string> source_snapshot_id;
  std::int64_t stable_turn_index = 0;
  std::int64_t event_at = 0;
  CapabilityKind capability_kind = CapabilityKind::Other;
  std::int64_t item_count = 0;
  std::int64_t total_size_bytes = 0;
  std::int64_t total_tokens_estimate = 0;
  std::string content_hash;
  std::string redacted_label;
  std::int64_t dropped_sensitive = 0;
};

struct PullRequestLinkFact {
  std::string vendor_session_id;
  std::optional<std::string> source_event_id;
  std::int64_t stable_turn_index = 0;
  std::int64_t event_at = 0;
  std::string host;
  std::string owner;
  std::string repo;
  std::int64_t number = 0;
  std::string url;
  LinkConfidence confidence = LinkConfidence::High;
  LinkEvidence evidence = LinkEvidence::TranscriptRecord;
  std::int64_t dropped_sensitive = 0;
};

struct ParsedFacts {
  std::vector<MessageFact> messages;
  std::vector<ToolEventFact> tool_events;
  std::vector<FileEventFact> file_events;
  std::vector<CapabilitySnapshotFact> capability_snapshots;
  std::vector<PullRequestLinkFact> pull_request_links;

  bool empty() const {
    return messages.empty() && tool_events.empty() && file_events.empty() &&
           capability_snapshots.empty() && pull_request_links.empty();
  }
  std::size_t size() const {
    return messages.size() + tool_events.size() + file_events.size() + capability_snapshots.size() +
           pull_request_links.size();
  }
};

// Moves every fact of `source` onto the end of `destination`, list by list.
void append_facts(ParsedFacts& destination, ParsedFacts&& source);

// Facts already written as their compact JSON (the bytes of fact_json), in the five lists of
// ParsedFacts and in their order. A unit's facts are kept this way once they have been digested,
// and a request body takes the texts as they are instead of writing the facts again.
struct FactTexts {
  std::array<std::vector<std::string>, 5> lists;

  bool empty() const;
  std::size_t size() const;
};

// Moves every text of `source` onto the end of `destination`, list by list.
void append_texts(FactTexts& destination, FactTexts&& source);

// The compact JSON object of one fact, written by way of `scratch`: a buffer that a caller writing
// many facts keeps from one to the next. The result is copied out at its exact size.
std::string fact_json(const MessageFact& fact, std::string& scratch);
std::string fact_json(const ToolEventFact& fact, std::string& scratch);
std::string fact_json(const FileEventFact& fact, std::string& scratch);
std::string fact_json(const CapabilitySnapshotFact& fact, std::string& scratch);
std::string fact_json(const PullRequestLinkFact& fact, std::string& scratch);

// The same for a single fact.
template <typename Fact>
std::string fact_json(const Fact& fact) {
  std::string scratch;
  return fact_json(fact, scratch);
}

// Byte length of the facts object of `facts` (writing into memory cannot fail; the type keeps room
// for the documented failure value, the largest int64).
std::int64_t facts_json_len(const ParsedFacts& facts);

// The writer behind all three outputs.
template <typename Sink>
void write_fact(Sink& sink, const MessageFact& f);
template <typename Sink>
void write_fact(Sink& sink, const ToolEventFact& f);
template <typename Sink>
void write_fact(Sink& sink, const FileEventFact& f);
template <typename Sink>
void write_fact(Sink& sink, const CapabilitySnapshotFact& f);
template <typename Sink>
void write_fact(Sink& sink, const PullRequestLinkFact& f);

// Writes the facts object: {"messages":[...],"tool_events":[...],...}.
template <typename Sink>
void serialize_facts(const ParsedFacts& facts, Sink& sink);
// The same object with each list's texts after its facts.
template <typename Sink>
void serialize_facts(const ParsedFacts& facts, const FactTexts& texts, Sink& sink);

}  // namespace wendlow::parser

#include "wendlow/parser/facts_write.inl"
