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
#include "wendlow/parser/unicode.hpp"

namespace wendlow::parser {
namespace {

constexpr std::size_t kTextBudget = 5120;
constexpr std::size_t kCommandLimit = 1024;
constexpr std::size_t kErrorLimit = 4096;
constexpr std::size_t kHintLimit = 256;

// A command word that holds a redaction marker says nothing about the command; it is left empty.
std::string command_word(std::string word) {
  if (word.find(kRedactionMarker) != std::string::npos) return {};
  return word;
}

void cut_to(std::string& text, std::size_t max_bytes) {
  if (text.size() > max_bytes) text.resize(cut_at_char_boundary(text, max_bytes).size());
}

std::optional<std::string_view> non_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

void fill_tool_event_texts(ToolEventFact& fact, std::optional<std::string_view> command,
                           ToolStatus status, std::optional<std::string_view> error_text) {
  UnitSecrets secrets;
  fill_tool_event_texts(fact, command, status, error_text, secrets);
}

void fill_tool_event_texts(ToolEventFact& fact, std::optional<std::string_view> command,
                           ToolStatus status, std::optional<std::string_view> error_text,
                           UnitSecrets& secrets) {
  // The command is redacted whole first, and the command words and the navigation hints are
  // read from what is left of it, so a secret that a rule recognises by its context (a key in
  // front of a value, a program in front of an option) cannot leave through a word or a hint cut
  // out of that context. A dropped command leaves no words and no hints.
  RedactionResult command_excerpt;
  if (command) command_excerpt = redact_text(*command, secrets);
  // The error text is redacted whole before anything is cut, and a value that it teaches goes
  // from the command as well: both belong to one call.
  const std::size_t known = secrets.size();
  RedactionResult error_excerpt;
  if (error_text) error_excerpt = redact_text(*error_text, secrets);
  if (secrets.size() > known) command_excerpt.count += secrets.scrub(command_excerpt.text);
  const std::string& redacted_command = command_excerpt.text;

  const CommandWords words = command_words(redacted_command);
  fact.command_program = command_word(words.program);
  fact.command_family = fact.command_program;
  fact.command_subcommand = command_word(words.subcommand);

  // The kind of navigation comes from the command as written; the hints from its redacted form.
  // Each hint is redacted once more on its own, and what that counts is what the hint as written
  // would have counted, so the counts do not depend on what the command's redaction left.
  const NavigationSignal signal = classify_navigation(command);
  fact.is_navigation = signal.is_navigation;
  fact.navigation_kind = signal.kind;
  fact.navigation_hint_coverage = signal.hint_coverage;
  const NavigationSignal redacted_signal = classify_navigation(redacted_command);

  const auto [coverage, category] = classify_tool_error(status, error_text);
  fact.error_category_coverage = coverage;
  fact.error_category = category;

  cut_to(command_excerpt.text, kCommandLimit);
  cut_to(error_excerpt.text, kErrorLimit);
  const std::size_t used = command_excerpt.text.size() + error_excerpt.text.size();
  const std::size_t budget = used < kTextBudget ? kTextBudget - used : 0;

  const auto hint = [&](std::string_view as_written, std::string_view from_redacted,
                        std::size_t max_bytes) {
    RedactionResult out = redact_excerpt(non_empty(from_redacted), max_bytes, secrets);
    out.count = redact_text(as_written, secrets).count;
    return out;
  };
  RedactionResult path_hint =
      hint(signal.path_hint, redacted_signal.path_hint, std::min(kHintLimit, budget));
  const std::size_t left = path_hint.text.size() < budget ? budget - path_hint.text.size() : 0;
  RedactionResult pattern_hint =
      hint(signal.pattern_hint, redacted_signal.pattern_hint, std::min(kHintLimit, left));

  const std::int64_t dropped =
      command_excerpt.count + error_excerpt.count + path_hint.count + pattern_hint.count;
  fact.command_excerpt = std::move(command_excerpt.text);
  fact.error_excerpt = std::move(error_excerpt.text);
  fact.navigation_path_hint = std::move(path_hint.text);
  fact.navigation_pattern_hint = std::move(pattern_hint.text);
  fact.dropped_sensitive = dropped;
  secrets.end_item();
}

}  // namespace wendlow::parser
