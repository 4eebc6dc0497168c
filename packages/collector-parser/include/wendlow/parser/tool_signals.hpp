#pragma once
// Compact signals of one tool call: the command's program and subcommand, whether its first
// command navigates the code (and the path and pattern it names), and the category of a failure.
// Pure functions; nothing is ever executed.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wendlow/parser/facts.hpp"

namespace wendlow::parser {

struct CommandWords {
  std::string program;
  std::string subcommand;
  std::string family;  // always a copy of `program`
};

struct NavigationSignal {
  std::string path_hint;
  std::string pattern_hint;
  bool is_navigation = false;
  NavigationHintCoverage hint_coverage = NavigationHintCoverage::NotApplicable;
  NavigationKind kind = NavigationKind::None;
};

CommandWords command_words(std::string_view command);

NavigationSignal classify_navigation(std::optional<std::string_view> command);

std::pair<ErrorCategoryCoverage, ErrorCategory> classify_tool_error(
    ToolStatus status, std::optional<std::string_view> error_text);

// The words of the first simple command of a shell line (quotes, escapes, stops at & ; |).
std::vector<std::string> navigation_words(std::string_view command);

}  // namespace wendlow::parser
