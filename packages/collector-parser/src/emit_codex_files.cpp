// Codex file events: one fact per file header in the patch of every "apply_patch" call, whether or
// not the call succeeded.

#include <re2/re2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codex_records.hpp"
#include "wendlow/parser/emitters.hpp"
#include "wendlow/parser/paths.hpp"
#include "wendlow/parser/unicode.hpp"

namespace wendlow::parser {

namespace {

const RE2& patch_file_pattern() {
  static const RE2 pattern(R"((?m)^\*\*\* (Add|Update|Delete) File: (.+)$)");
  return pattern;
}

FileOperation patch_operation(std::string_view verb) {
  if (verb == "Add") return FileOperation::Create;
  if (verb == "Update") return FileOperation::Edit;
  return FileOperation::Delete;
}

// The patch of an "apply_patch" call: the decoded arguments when they are a JSON text, their
// "input" text when they are an object, the raw arguments when they are not JSON at all; none for
// any other JSON value. `decoded` keeps a decoded text alive.
std::optional<std::string_view> patch_text(std::string_view arguments,
                                           std::optional<Record>& decoded) {
  decoded = decode_record(arguments);
  if (!decoded) return arguments;
  if (const auto text = as_text(&*decoded)) return text;
  if (decoded->is_object()) return text_member(*decoded, "input");
  return std::nullopt;
}

}  // namespace

std::vector<PatchFileEntry> patch_file_entries(std::string_view patch) {
  std::vector<PatchFileEntry> entries;
  const RE2& pattern = patch_file_pattern();
  const re2::StringPiece text(patch.data(), patch.size());
  re2::StringPiece groups[3];
  std::size_t pos = 0;
  while (pos <= text.size() && pattern.Match(text, pos, text.size(), RE2::UNANCHORED, groups, 3)) {
    const std::string_view path =
        trim_white_space(std::string_view(groups[2].data(), groups[2].size()));
    if (!path.empty()) {
      entries.push_back({patch_operation(std::string_view(groups[1].data(), groups[1].size())),
                         std::string(path)});
    }
    // A match is never empty, so this always moves on.
    pos = static_cast<std::size_t>(groups[0].data() - text.data()) + groups[0].size();
  }
  return entries;
}

std::vector<FileEventFact> emit_codex_file_events(Records records, const SyncUnit& unit) {
  std::vector<FileEventFact> facts;
  for (const Record& record : records) {
    const JsonObject* payload = codex_payload(record);
    if (payload == nullptr || text_member(*payload, "type") != "function_call" ||
        text_member(*payload, "name") != "apply_patch") {
      continue;
    }
    const auto arguments = text_member(*payload, "arguments");
    if (!arguments) continue;
    std::optional<Record> decoded;
    const auto patch = patch_text(*arguments, decoded);
    if (!patch) continue;
    const std::int64_t event_at = codex_record_time(record, unit);
    for (PatchFileEntry& entry : patch_file_entries(*patch)) {
      FileEventFact f;
      f.vendor_session_id = unit.vendor_session_id;
      f.source_block_index = static_cast<std::int64_t>(facts.size());
      f.normalized_repo_path = normalize_repo_path(unit.cwd, entry.path);
      f.operation = entry.operation;
      f.event_at = event_at;
      facts.push_back(std::move(f));
    }
  }
  return facts;
}

}  // namespace wendlow::parser
