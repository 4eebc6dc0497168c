#include "wendlow/parser/parse.hpp"

#include "wendlow/parser/emitters.hpp"

namespace wendlow::parser {

ParsedFacts parse_records(SourceKind kind, std::span<const Record> records, const SyncUnit& unit) {
  ParsedFacts facts;
  switch (kind) {
    case SourceKind::Claude:
      facts.messages = emit_claude_messages(records, unit);
      facts.tool_events = emit_claude_tool_events(records, unit);
      facts.file_events = emit_claude_file_events(records, unit);
      facts.pull_request_links = emit_claude_pr_links(records, unit);
      break;
    case SourceKind::Codex:
      facts.messages = emit_codex_messages(records, unit);
      facts.tool_events = emit_codex_tool_events(records, unit);
      facts.file_events = emit_codex_file_events(records, unit);
      facts.capability_snapshots = emit_codex_capability_snapshots(records, unit);
      facts.pull_request_links = emit_codex_pr_links(records, unit);
      break;
    case SourceKind::Cursor:
      facts.messages = emit_cursor_messages(records, unit);
      facts.tool_events = emit_cursor_tool_events(records, unit);
      facts.file_events = emit_cursor_file_events(records, unit);
      facts.pull_request_links = emit_cursor_pr_links(records, unit);
      break;
  }
  return facts;
}

}  // namespace wendlow::parser
