#include "desktop_entry.hpp"

namespace wendlow::platform::desktop_entry {
namespace {

// Characters that make an unquoted Exec argument ambiguous.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
// Characters that must stand behind a backslash inside a quoted Exec argument.
constexpr std::string_view kQuotedEscapes = "\"`$\\";

}  // namespace

std::string escape_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<std::string> unescape_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 's':
        out += ' ';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::string exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (kQuotedEscapes.find(c) != std::string_view::npos) {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return escape_value(quoted);
}

std::optional<std::vector<std::string>> parse_exec(std::string_view value) {
  auto text = unescape_value(value);
  if (!text) return std::nullopt;
  std::vector<std::string> args;
  std::string current;
  bool in_argument = false;
  for (std::size_t i = 0; i < text->size(); ++i) {
    const char c = (*text)[i];
    if (c == ' ') {
      if (in_argument) args.push_back(std::move(current));
      current.clear();
      in_argument = false;
    } else if (c == '"') {
      in_argument = true;
      for (++i;; ++i) {
        if (i == text->size()) return std::nullopt;
        const char q = (*text)[i];
        if (q == '"') break;
        if (q == '\\') {
          if (++i == text->size() || kQuotedEscapes.find((*text)[i]) == std::string_view::npos) {
            return std::nullopt;
          }
          current += (*text)[i];
        } else if (q == '%') {
          if (++i == text->size() || (*text)[i] != '%') return std::nullopt;
          current += '%';
        } else {
          current += q;
        }
      }
    } else if (c == '%') {
      // Field codes (%f, %u, ...) are for launchers; an autostart entry has none of its own.
      if (++i == text->size() || (*text)[i] != '%') return std::nullopt;
      current += '%';
      in_argument = true;
    } else if (kReserved.find(c) != std::string_view::npos) {
      return std::nullopt;
    } else {
      current += c;
      in_argument = true;
    }
  }
  if (in_argument) args.push_back(std::move(current));
  return args;
}

std::optional<std::string> find_value(std::string_view file, std::string_view key) {
  bool in_group = false;
  while (!file.empty()) {
    const auto end = file.find('\n');
    std::string_view line = file.substr(0, end);
    file = end == std::string_view::npos ? std::string_view() : file.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = line.substr(0, eq);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name != key) continue;
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace wendlow::platform::desktop_entry
