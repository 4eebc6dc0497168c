#pragma once
// Cursor composer bubbles: the tool call a bubble carries. The three Cursor emitters (messages,
// tool events, file events) are declared in emitters.hpp; both event emitters read a bubble's call
// through `read_cursor_tool_call`.

#include <optional>
#include <string>

#include "wendlow/parser/json.hpp"

namespace wendlow::parser {

// The tool call of one bubble ("toolFormerData"), with the members of its "params" document that
// the emitters use. The texts are copies: "params" is decoded on the fly.
struct CursorToolCall {
  std::optional<std::string> target_path;  // params "targetFile", else "effectiveUri"
  std::optional<std::string> command;      // params "command"
  std::string name;                        // "" when absent
  std::string status;                      // "" when absent
  std::optional<std::string> tool_call_id;
  std::optional<std::string> result;
};

// None unless `bubble` is an object whose "toolFormerData" is an object. A "params" that is absent,
// not a text or not exactly one JSON document reads as no params (no target path, no command).
std::optional<CursorToolCall> read_cursor_tool_call(const Record& bubble);

}  // namespace wendlow::parser
