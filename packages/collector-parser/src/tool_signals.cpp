#include "wendlow/parser/tool_signals.hpp"

#include <array>
#include <cstddef>
#include <initializer_list>

#include "wendlow/parser/unicode.hpp"

namespace wendlow::parser {

namespace {

using Words = std::vector<std::string>;
using Options = std::initializer_list<std::string_view>;

// Decodes the character at `pos` and advances past it, never beyond the end (also for broken
// UTF-8).
char32_t take_char(std::string_view text, std::size_t& pos) {
  const char32_t c = next_code_point(text, pos);
  if (pos > text.size()) pos = text.size();
  return c;
}

// The word after its last "/" or backslash.
std::string_view base_name(std::string_view word) {
  const auto at = word.find_last_of("/\\");
  return at == std::string_view::npos ? word : word.substr(at + 1);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with_dash(std::string_view word) { return !word.empty() && word.front() == '-'; }

bool is_one_of(std::string_view word, Options options) {
  for (const auto option : options) {
    if (word == option) return true;
  }
  return false;
}

// The non-option arguments after the command name. "--" does not end option parsing here, and a
// value option takes the next word with it.
Words positional_args(const Words& words, Options value_options) {
  Words out;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") continue;
    if (is_one_of(word, value_options)) {
      ++i;
      continue;
    }
    if (starts_with_dash(word)) continue;
    out.push_back(word);
  }
  return out;
}

// The value of the first word that is one of `options` (the next word) or one of them followed by
// "=" (the rest of the word). Values glued to short options are not recognised.
std::optional<std::string> option_value(const Words& words, Options options) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (is_one_of(word, options)) {
      if (i + 1 < words.size()) return words[i + 1];
      return std::nullopt;
    }
    for (const auto option : options) {
      if (word.size() > option.size() && word.substr(0, option.size()) == option &&
          word[option.size()] == '=') {
        return std::string(word.substr(option.size() + 1));
      }
    }
  }
  return std::nullopt;
}

std::string nth_or_empty(const Words& words, std::size_t n) {
  return n < words.size() ? words[n] : std::string();
}

void apply_pattern_rule(const Words& words, Options value_options, NavigationSignal& signal) {
  const auto value = option_value(words, {"-e", "--regexp"});
  const Words args = positional_args(words, value_options);
  if (value && !value->empty()) {
    signal.pattern_hint = *value;
    signal.path_hint = nth_or_empty(args, 0);
  } else {
    signal.pattern_hint = nth_or_empty(args, 0);
    signal.path_hint = nth_or_empty(args, 1);
  }
}

void apply_find_rule(const Words& words, NavigationSignal& signal) {
  // The starting point is the first word that is not a symlink option; "--" makes the word after
  // it the starting point whatever it looks like. An expression first means "." is searched.
  std::string_view path = ".";
  bool after_dashes = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") {
      after_dashes = true;
      continue;
    }
    if (after_dashes) {
      path = word;
      break;
    }
    if (is_one_of(word, {"-H", "-L", "-P"})) continue;
    if (!starts_with_dash(word) && word != "!" && word != "(") path = word;
    break;
  }
  signal.path_hint = std::string(path);
  signal.pattern_hint = option_value(words, {"-name", "-iname", "-path", "-regex"}).value_or("");
}

void apply_sed_rule(const Words& words, NavigationSignal& signal) {
  const Words args = positional_args(words, {"-e", "-f"});
  signal.path_hint = args.empty() ? std::string() : args.back();
  for (const auto& arg : args) {
    if (arg != signal.path_hint) {
      signal.pattern_hint = arg;
      return;
    }
  }
  signal.pattern_hint = option_value(words, {"-e"}).value_or("");
}

void apply_first_argument_rule(const Words& words, NavigationSignal& signal) {
  signal.path_hint = nth_or_empty(positional_args(words, {}), 0);
}

struct ErrorRule {
  ErrorCategory category;
  std::array<std::string_view, 4> needles;  // an empty needle ends a shorter list
};

// Tested in order; the first category with a needle anywhere in the text wins.
constexpr ErrorRule kErrorRules[] = {
    {ErrorCategory::MissingFile,
     {"no such file or directory", "enoent", "cannot find file", "file not found"}},
    {ErrorCategory::ReadDirectory, {"is a directory", "eisdir", "cannot read directory", ""}},
    {ErrorCategory::EditBeforeRead,
     {"must read", "read it first", "has not been read", "read before edit"}},
    {ErrorCategory::StaleFileBeforeEdit,
     {"modified since", "stale", "file changed", "out of date"}},
    {ErrorCategory::ExternalSchemaValidation,
     {"schema validation", "json schema", "invalid schema", "validation failed"}},
    {ErrorCategory::RuntimeEnvMismatch,
     {"command not found", "cannot find module", "module not found", "no such command"}},
    {ErrorCategory::ToolInputValidation,
     {"invalid arguments", "invalid input", "missing required", "expected type"}},
    {ErrorCategory::HumanOrPolicyRejection,
     {"user rejected", "not approved", "approval denied", "policy violation"}},
    {ErrorCategory::WrongToolName,
     {"tool not found", "unknown tool", "no such tool", "invalid tool name"}},
    {ErrorCategory::OversizedRead, {"too large", "exceeds maximum", "maximum read", "oversized"}},
};

}  // namespace

CommandWords command_words(std::string_view command) {
  // Plain white-space splitting: no quoting, escaping or command separators. Only the first two
  // words matter.
  std::string_view words[2];
  std::size_t found = 0;
  std::size_t word_start = std::string_view::npos;
  for (std::size_t pos = 0; pos < command.size() && found < 2;) {
    const std::size_t at = pos;
    if (is_white_space(take_char(command, pos))) {
      if (word_start != std::string_view::npos) {
        words[found++] = command.substr(word_start, at - word_start);
        word_start = std::string_view::npos;
      }
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start != std::string_view::npos && found < 2) {
    words[found++] = command.substr(word_start);
  }

  CommandWords out;
  out.program = std::string(base_name(words[0]));
  const std::string_view second = words[1];
  if (!second.empty() && second.front() != '-' && second.find_first_of("/\\") == second.npos) {
    out.subcommand = std::string(second);
  }
  out.family = out.program;
  return out;
}

std::vector<std::string> navigation_words(std::string_view command) {
  const std::string_view text = trim_white_space(command);
  enum class Quote { None, Single, Double };
  Quote quote = Quote::None;
  bool escaped = false;
  std::vector<std::string> words;
  std::string word;
  auto finish_word = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };

  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    take_char(text, pos);
    const std::string_view ch = text.substr(at, pos - at);
    const char c = ch.size() == 1 ? ch.front() : '\0';  // only ASCII characters are special
    if (escaped) {
      word += ch;
      escaped = false;
      continue;
    }
    switch (quote) {
      case Quote::None:
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
          finish_word();
        } else if (c == '\'') {
          quote = Quote::Single;
        } else if (c == '"') {
          quote = Quote::Double;
        } else if (c == '&' || c == ';' || c == '|') {
          finish_word();
          return words;
        } else if (c == '\\') {
          escaped = true;
        } else {
          word += ch;
        }
        break;
      case Quote::Single:
        if (c == '\'') {
          quote = Quote::None;
        } else {
          word += ch;
        }
        break;
      case Quote::Double:
        if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          quote = Quote::None;
        } else {
          word += ch;
        }
        break;
    }
  }
  // An unclosed quote or a trailing backslash still ends the last word.
  finish_word();
  return words;
}

NavigationSignal classify_navigation(std::optional<std::string_view> command) {
  NavigationSignal signal;
  if (!command || trim_white_space(*command).empty()) return signal;
  signal.hint_coverage = NavigationHintCoverage::Unknown;
  const Words words = navigation_words(*command);
  if (words.empty()) return signal;

  const std::string name = ascii_lower(base_name(words[0]));
  NavigationKind kind;
  if (name == "grep") {
    kind = NavigationKind::Search;
    apply_pattern_rule(words, {"-e", "--regexp", "-f", "--file"}, signal);
  } else if (name == "rg") {
    kind = NavigationKind::Search;
    apply_pattern_rule(words, {"-e", "--regexp", "-g", "--glob", "-t", "-T"}, signal);
  } else if (name == "find") {
    kind = NavigationKind::Search;
    apply_find_rule(words, signal);
  } else if (name == "sed") {
    kind = NavigationKind::FileRead;
    apply_sed_rule(words, signal);
  } else if (name == "cat" || name == "nl") {
    kind = NavigationKind::FileRead;
    apply_first_argument_rule(words, signal);
  } else if (name == "ls") {
    kind = NavigationKind::DirectoryList;
    apply_first_argument_rule(words, signal);
  } else if (name == "cd") {
    kind = NavigationKind::DirectoryChange;
    apply_first_argument_rule(words, signal);
  } else {
    return signal;
  }
  signal.is_navigation = true;
  signal.hint_coverage = NavigationHintCoverage::Structured;
  signal.kind = kind;
  return signal;
}

std::pair<ErrorCategoryCoverage, ErrorCategory> classify_tool_error(
    ToolStatus status, std::optional<std::string_view> error_text) {
  if (status != ToolStatus::Failure) {
    return {ErrorCategoryCoverage::NotApplicable, ErrorCategory::Unknown};
  }
  const std::string_view trimmed = error_text ? trim_white_space(*error_text) : std::string_view();
  if (trimmed.empty()) return {ErrorCategoryCoverage::Unknown, ErrorCategory::Unknown};

  const std::string text = ascii_lower(trimmed);
  for (const auto& rule : kErrorRules) {
    for (const auto needle : rule.needles) {
      if (!needle.empty() && text.find(needle) != std::string::npos) {
        return {ErrorCategoryCoverage::Classified, rule.category};
      }
    }
  }
  return {ErrorCategoryCoverage::Classified, ErrorCategory::Other};
}

}  // namespace wendlow::parser
