#include "wendlow/parser/parse.hpp"

#include "wendlow/parser/emitters.hpp"
#include "wendlow/parser/pr_links.hpp"

namespace wendlow::parser {

namespace {

// The tool events of a unit. Values learnt from a credential's context are scrubbed from every
// later text of the unit as it goes; when one was learnt after the first event, the events before
// it were redacted without it, so they are made once more with every value known from the start.
using ToolEventEmitter = std::vector<ToolEventFact> (*)(Records, const SyncUnit&, UnitSecrets&);

std::vector<ToolEventFact> tool_events(ToolEventEmitter emit, Records records,
                                       const SyncUnit& unit) {
  UnitSecrets secrets;
  std::vector<ToolEventFact> events = emit(records, unit, secrets);
  if (secrets.earlier_items_missed_values()) {
    secrets.restart_items();
    events = emit(records, unit, secrets);
  }
  return events;
}

// Of a Claude Code record's "toolUseResult" (often a copy of a whole file or command output), the
// tool events read only these; see collect_tool_results.
constexpr std::string_view kClaudeToolRunKept[] = {"interrupted", "durationMs", "stderr"};
constexpr PartialMember kClaudePartial[] = {{"toolUseResult", kClaudeToolRunKept}};
// Links between records, the request, the user's kind and the program's version: read by no
// emitter. Of reply blocks, thinking is read for its type (the blocks are numbered), a tool call
// for its id, name and the command and file path of its input.
constexpr std::string_view kClaudeUnread[] = {"parentUuid", "requestId", "userType", "version"};
constexpr std::string_view kTypeOnly[] = {"type"};
constexpr std::string_view kToolUseKept[] = {"type", "id", "name", "input"};
constexpr PartialMember kClaudeBlocks[] = {{"thinking", kTypeOnly}, {"tool_use", kToolUseKept}};
constexpr std::string_view kToolInputKept[] = {"command", "file_path"};
constexpr PartialMember kClaudeToolInput{"input", kToolInputKept};

// Of Codex records, the readers look into the payloads of sessions, turn contexts, token counts,
// messages, function calls and their outputs. Commands' ends (their whole output, three times
// over) and reasoning (encrypted) are most of a transcript, and only their type is read.
constexpr std::string_view kCodexEventRecords[] = {"event_msg", "response_item"};
constexpr std::string_view kCodexUnreadPayloadTypes[] = {"exec_command_end", "reasoning",
                                                         "agent_reasoning"};
constexpr TypedMember kCodexUnreadPayloads{"payload", kCodexEventRecords, kCodexUnreadPayloadTypes};

}  // namespace

RecordShape record_shape(SourceKind kind) {
  // A Claude Code tool call's output is read for its error text and for review links only (see
  // collect_tool_results and emit_claude_pr_links).
  if (kind == SourceKind::Claude) {
    return RecordShape{.partial = kClaudePartial,
                       .tool_output_read = may_hold_review_url,
                       .unread = kClaudeUnread,
                       .blocks = kClaudeBlocks,
                       .block_member = &kClaudeToolInput};
  }
  if (kind == SourceKind::Codex) return RecordShape{.typed = &kCodexUnreadPayloads};
  return {};
}

ParsedFacts parse_records(SourceKind kind, std::span<const Record> records, const SyncUnit& unit) {
  ParsedFacts facts;
  switch (kind) {
    case SourceKind::Claude:
      facts.messages = emit_claude_messages(records, unit);
      facts.tool_events = tool_events(emit_claude_tool_events, records, unit);
      facts.file_events = emit_claude_file_events(records, unit);
      facts.pull_request_links = emit_claude_pr_links(records, unit);
      break;
    case SourceKind::Codex:
      facts.messages = emit_codex_messages(records, unit);
      facts.tool_events = tool_events(emit_codex_tool_events, records, unit);
      facts.file_events = emit_codex_file_events(records, unit);
      facts.capability_snapshots = emit_codex_capability_snapshots(records, unit);
      facts.pull_request_links = emit_codex_pr_links(records, unit);
      break;
    case SourceKind::Cursor:
      facts.messages = emit_cursor_messages(records, unit);
      facts.tool_events = tool_events(emit_cursor_tool_events, records, unit);
      facts.file_events = emit_cursor_file_events(records, unit);
      facts.pull_request_links = emit_cursor_pr_links(records, unit);
      break;
  }
  return facts;
}

}  // namespace wendlow::parser
