// The texts and signals that every tool-event emitter fills the same way.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "wendlow/parser/emitters.hpp"
#include "wendlow/parser/redaction.hpp"
#include "wendlow/parser/tool_signals.hpp"

namespace wendlow::parser {
namespace {

constexpr std::size_t kTextBudget = 5120;
constexpr std::size_t kCommandLimit = 1024;
constexpr std::size_t kErrorLimit = 4096;
constexpr std::size_t kHintLimit = 256;

// The command words come from the raw command, so a word may itself be a credential (a token
// passed as the program or as its first argument). Such a word leaves in its redacted form.
std::int64_t redact_word(std::string& word) {
  if (word.empty()) return 0;
  RedactionResult r = redact_text(word);
  word = std::move(r.text);
  return r.count;
}

std::optional<std::string_view> non_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

void fill_tool_event_texts(ToolEventFact& fact, std::optional<std::string_view> command,
                           ToolStatus status, std::optional<std::string_view> error_text) {
  std::int64_t dropped = 0;

  CommandWords words;
  if (command) words = command_words(*command);
  dropped += redact_word(words.program);
  dropped += redact_word(words.subcommand);
  fact.command_program = words.program;
  fact.command_family = words.program;  // the family is the program; counted once, above
  fact.command_subcommand = std::move(words.subcommand);

  const NavigationSignal signal = classify_navigation(command);
  fact.is_navigation = signal.is_navigation;
  fact.navigation_kind = signal.kind;
  fact.navigation_hint_coverage = signal.hint_coverage;

  const auto [coverage, category] = classify_tool_error(status, error_text);
  fact.error_category_coverage = coverage;
  fact.error_category = category;

  RedactionResult command_excerpt = redact_excerpt(command, kCommandLimit);
  RedactionResult error_excerpt = redact_excerpt(error_text, kErrorLimit);
  const std::size_t used = command_excerpt.text.size() + error_excerpt.text.size();
  const std::size_t budget = used < kTextBudget ? kTextBudget - used : 0;

  RedactionResult path_hint =
      redact_excerpt(non_empty(signal.path_hint), std::min(kHintLimit, budget));
  const std::size_t left =
      path_hint.text.size() < budget ? budget - path_hint.text.size() : 0;
  RedactionResult pattern_hint =
      redact_excerpt(non_empty(signal.pattern_hint), std::min(kHintLimit, left));

  dropped += command_excerpt.count + error_excerpt.count + path_hint.count + pattern_hint.count;
  fact.command_excerpt = std::move(command_excerpt.text);
  fact.error_excerpt = std::move(error_excerpt.text);
  fact.navigation_path_hint = std::move(path_hint.text);
  fact.navigation_pattern_hint = std::move(pattern_hint.text);
  fact.dropped_sensitive = dropped;
}

}  // namespace wendlow::parser
