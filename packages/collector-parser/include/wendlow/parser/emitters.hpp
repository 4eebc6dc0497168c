#pragma once
// The per-source emitters. Each reads only its arguments and immutable tables, returns its facts
// in record order, keeps no state between calls and never fails. The tool-event emitters may be
// given the secrets of the unit, which they learn into and scrub with (redaction.hpp); without,
// each call learns on its own.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "wendlow/parser/facts.hpp"
#include "wendlow/parser/redaction.hpp"
#include "wendlow/parser/sync_unit.hpp"

namespace wendlow::parser {

using Records = std::span<const Record>;

std::vector<MessageFact> emit_claude_messages(Records records, const SyncUnit& unit);
std::vector<ToolEventFact> emit_claude_tool_events(Records records, const SyncUnit& unit);
std::vector<ToolEventFact> emit_claude_tool_events(Records records, const SyncUnit& unit,
                                                   UnitSecrets& secrets);
std::vector<FileEventFact> emit_claude_file_events(Records records, const SyncUnit& unit);
std::vector<PullRequestLinkFact> emit_claude_pr_links(Records records, const SyncUnit& unit);

std::vector<MessageFact> emit_codex_messages(Records records, const SyncUnit& unit);
std::vector<ToolEventFact> emit_codex_tool_events(Records records, const SyncUnit& unit);
std::vector<ToolEventFact> emit_codex_tool_events(Records records, const SyncUnit& unit,
                                                  UnitSecrets& secrets);
std::vector<FileEventFact> emit_codex_file_events(Records records, const SyncUnit& unit);
std::vector<CapabilitySnapshotFact> emit_codex_capability_snapshots(Records records,
                                                                    const SyncUnit& unit);
std::vector<PullRequestLinkFact> emit_codex_pr_links(Records records, const SyncUnit& unit);

std::vector<MessageFact> emit_cursor_messages(Records records, const SyncUnit& unit);
std::vector<ToolEventFact> emit_cursor_tool_events(Records records, const SyncUnit& unit);
std::vector<ToolEventFact> emit_cursor_tool_events(Records records, const SyncUnit& unit,
                                                   UnitSecrets& secrets);
std::vector<FileEventFact> emit_cursor_file_events(Records records, const SyncUnit& unit);
std::vector<PullRequestLinkFact> emit_cursor_pr_links(Records records, const SyncUnit& unit);

// Shared by the three tool-event emitters: fills the command words, the navigation signal, the
// error classification and the four redacted texts of `fact` by the tool-event text budget
// (command 1024 bytes, error 4096, hints 256 each within 5120 in all), and `dropped_sensitive`.
// A command word that redaction would change is written redacted (empty when dropped) and its
// redactions are counted too, so no credential leaves in the clear.
void fill_tool_event_texts(ToolEventFact& fact, std::optional<std::string_view> command,
                           ToolStatus status, std::optional<std::string_view> error_text);
// The same with the secrets of the unit: the texts of the fact learn into them and are scrubbed
// with all they hold, and the fact ends one item of the unit.
void fill_tool_event_texts(ToolEventFact& fact, std::optional<std::string_view> command,
                           ToolStatus status, std::optional<std::string_view> error_text,
                           UnitSecrets& secrets);

}  // namespace wendlow::parser
