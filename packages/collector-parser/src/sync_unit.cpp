#include "wendlow/parser/sync_unit.hpp"

namespace wendlow::parser {

std::string_view to_text(SourceKind kind) {
  switch (kind) {
    case SourceKind::Claude: return "claude";
    case SourceKind::Codex: return "codex";
    case SourceKind::Cursor: return "cursor";
  }
  return "";
}

std::optional<SourceKind> source_kind_from_text(std::string_view text) {
  if (text == "claude") return SourceKind::Claude;
  if (text == "codex") return SourceKind::Codex;
  if (text == "cursor") return SourceKind::Cursor;
  return std::nullopt;
}

}  // namespace wendlow::parser
