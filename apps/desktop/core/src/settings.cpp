#include "wendlow/desktop/settings.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wendlow/parser/json_events.hpp"
#include "wendlow/platform/files.hpp"

namespace wendlow::desktop {
namespace {

namespace bj = boost::json;

// The fields in the order of the array form.
constexpr std::array<std::string_view, 2> kFieldNames = {"syncing", "backfilled"};
constexpr std::size_t kNoField = kFieldNames.size();
// The most containers open around a value; the parser's own limit lies above it, so deeper
// nesting is the reader's fault with the reader's text.
constexpr std::size_t kMaxDepth = 128;
constexpr std::size_t kParserDepth = 2 * kMaxDepth;
constexpr std::string_view kTooDeep = "recursion limit exceeded";
constexpr std::string_view kThirdElement =
    "trailing characters: invalid length 3, expected struct Settings with 2 elements";

// A fault of the record (not of the JSON syntax) and where it is shown.
struct RecordFault {
  enum class Place {
    // After the value: `advance` bytes past the parser's stop, which lies at a literal's first
    // byte, at a string's closing quote, at a container's closing bracket or after a number.
    kAfterValue,
    kValueStart,
    kAfterColon,  // of the key at whose closing quote the parser stopped
  };
  std::string description;
  Place place = Place::kAfterValue;
  std::size_t advance = 0;
};

// Reads the record from the parser's events while the parser checks the JSON syntax, also of the
// values it skips. A record fault is stored and stops the parser.
class SettingsReader : public parser::JsonEventHandler {
 public:
  bool on_object_begin(bj::error_code& ec) { return begin_container("map", ec); }
  bool on_object_end(std::size_t, bj::error_code& ec) { return end_container(ec); }
  bool on_array_begin(bj::error_code& ec) { return begin_container("sequence", ec); }
  bool on_array_end(std::size_t, bj::error_code& ec) { return end_container(ec); }

  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    if (depth_ == 1) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code& ec) {
    if (depth_ != 1) return true;
    key_.append(s.data(), s.size());
    pending_ = kNoField;
    for (std::size_t f = 0; f < kFieldNames.size(); ++f) {
      if (key_ == kFieldNames[f]) pending_ = f;
    }
    key_.clear();
    if (pending_ == kNoField) return true;
    if (seen_[pending_]) {
      return fail(ec, {"duplicate field `" + std::string(kFieldNames[pending_]) + "`",
                       RecordFault::Place::kAfterColon});
    }
    seen_[pending_] = true;
    return true;
  }

  bool on_string_part(bj::string_view, std::size_t, bj::error_code&) { return true; }
  bool on_string(bj::string_view, std::size_t, bj::error_code& ec) {
    return on_scalar("string", 1, std::nullopt, ec);
  }
  bool on_int64(std::int64_t, bj::string_view, bj::error_code& ec) {
    return on_scalar("number", 0, std::nullopt, ec);
  }
  bool on_uint64(std::uint64_t, bj::string_view, bj::error_code& ec) {
    return on_scalar("number", 0, std::nullopt, ec);
  }
  bool on_double(double, bj::string_view, bj::error_code& ec) {
    return on_scalar("number", 0, std::nullopt, ec);
  }
  bool on_bool(bool b, bj::error_code& ec) {
    return b ? on_scalar("boolean `true`", 4, true, ec)
             : on_scalar("boolean `false`", 5, false, ec);
  }
  bool on_null(bj::error_code& ec) { return on_scalar("null", 4, std::nullopt, ec); }

  const std::optional<RecordFault>& fault() const { return fault_; }
  bool array_form() const { return array_form_; }
  const Settings& settings() const { return settings_; }

 private:
  bool fail(bj::error_code& ec, RecordFault fault) {
    fault_ = std::move(fault);
    ec = bj::error::syntax;  // any error stops the parser; the fault tells what it was
    return false;
  }

  // The field that the value now starting at depth 1 fills (kNoField: a skipped one); none after
  // the fault of a third element in the array form.
  std::optional<std::size_t> take_slot(bj::error_code& ec) {
    if (!array_form_) return std::exchange(pending_, kNoField);
    if (array_length_ == kFieldNames.size()) {
      fail(ec, {std::string(kThirdElement)});
      return std::nullopt;
    }
    return array_length_++;
  }

  // A value that is not a container: `kind` names it in texts, `length` is how far past the
  // parser's stop it ends, `flag` is its value when it is a boolean.
  bool on_scalar(std::string_view kind, std::size_t length, std::optional<bool> flag,
                 bj::error_code& ec) {
    if (depth_ > kMaxDepth) {
      return fail(ec, {std::string(kTooDeep), RecordFault::Place::kValueStart});
    }
    if (depth_ == 0) {
      return fail(ec, {"invalid type: " + std::string(kind) + ", expected struct Settings",
                       RecordFault::Place::kValueStart});
    }
    if (depth_ > 1) return true;
    const auto field = take_slot(ec);
    if (!field) return false;
    if (*field == kNoField) return true;
    if (!flag) {
      return fail(ec, {"invalid type: " + std::string(kind) + ", expected a boolean",
                       RecordFault::Place::kAfterValue, length});
    }
    (*field == 0 ? settings_.syncing : settings_.backfilled) = *flag;
    return true;
  }

  bool begin_container(std::string_view kind, bj::error_code& ec) {
    if (depth_ > kMaxDepth) {
      return fail(ec, {std::string(kTooDeep), RecordFault::Place::kValueStart});
    }
    if (depth_ == 0) {
      array_form_ = kind == "sequence";
    } else if (depth_ == 1) {
      const auto field = take_slot(ec);
      if (!field) return false;
      // A field holding a container: refused at its end, once its content has been checked.
      if (*field != kNoField) {
        container_fault_ = "invalid type: " + std::string(kind) + ", expected a boolean";
      }
    }
    ++depth_;
    return true;
  }

  bool end_container(bj::error_code& ec) {
    --depth_;
    if (depth_ == 1 && container_fault_) {
      return fail(ec, {std::move(*container_fault_), RecordFault::Place::kAfterValue, 1});
    }
    return true;
  }

  std::size_t depth_ = 0;  // the containers open; 1 inside the record's own object or array
  bool array_form_ = false;
  std::size_t pending_ = kNoField;  // the field of the key just read
  std::size_t array_length_ = 0;
  std::array<bool, kFieldNames.size()> seen_{};
  std::string key_;
  std::optional<std::string> container_fault_;
  std::optional<RecordFault> fault_;
  Settings settings_;
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_json_space(std::string_view s) {
  while (!s.empty() && is_json_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_json_space(s.back())) s.remove_suffix(1);
  return s;
}

std::size_t skip_json_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_json_space(s[i])) ++i;
  return i;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The text before the parser's stop, all of it valid JSON, as far as a fault's text needs it: the
// containers open there, the commas directly inside the outermost one, the last structural byte
// and where what follows it begins, and whether the stop lies inside a string (and right after a
// backslash there).
struct TextBefore {
  std::vector<char> open;
  std::size_t outer_commas = 0;
  char last = '\0';
  std::size_t token = 0;
  bool in_string = false;
  bool after_backslash = false;
};

TextBefore scan_before(std::string_view text, std::size_t stop) {
  TextBefore t;
  for (std::size_t i = 0; i < stop; ++i) {
    const char c = text[i];
    if (t.after_backslash) {
      t.after_backslash = false;
    } else if (t.in_string) {
      t.after_backslash = c == '\\';
      t.in_string = c != '"';
    } else if (c == '"') {
      t.in_string = true;
    } else if (c == '{' || c == '[' || c == '}' || c == ']' || c == ',' || c == ':') {
      if (c == '{' || c == '[') t.open.push_back(c);
      if ((c == '}' || c == ']') && !t.open.empty()) t.open.pop_back();
      if (c == ',' && t.open.size() == 1) ++t.outer_commas;
      t.last = c;
      t.token = i + 1;
    }
  }
  return t;
}

// Where the value at the stop begins as the reader saw it: after the structural byte before it
// (and the white space, after an opening bracket or at the top).
std::size_t value_start(std::string_view text, const TextBefore& before) {
  if (before.last == '\0' || before.last == '[') return skip_json_space(text, before.token);
  return before.token;
}

// The parser names a syntax fault no better than "syntax error"; this says what the reader
// expected at `stop`. A literal is refused at its first byte: `stop` moves to the byte at fault.
std::string describe_syntax_fault(std::string_view text, std::size_t& stop, bj::error_code ec,
                                  const TextBefore& before) {
  if (ec == bj::error::expected_hex_digit) return "invalid escape";
  if (ec == bj::error::illegal_leading_surrogate || ec == bj::error::expected_utf16_escape) {
    return "lone leading surrogate in hex escape";
  }
  if (ec == bj::error::illegal_trailing_surrogate) return "lone trailing surrogate in hex escape";
  if (ec == bj::error::exponent_overflow) return "invalid number";
  const char container = before.open.empty() ? '\0' : before.open.back();
  // A key (whole or in part) follows the opening brace or a comma inside an object.
  const bool key_due = container == '{' && (before.last == '{' || before.last == ',');
  // Too deep is a value's fault, found before the value is read; a key is read at any depth.
  if (ec == bj::error::too_deep || (before.open.size() > kMaxDepth && !key_due)) {
    stop = value_start(text, before);
    return std::string(kTooDeep);
  }
  if (before.in_string) {
    if (stop >= text.size()) return "EOF while parsing a string";
    if (!before.after_backslash && static_cast<unsigned char>(text[stop]) < 0x20) {
      return "control character (\\u0000-\\u001F) found while parsing a string";
    }
    return "invalid escape";
  }
  const bool at_end = stop >= text.size();
  // What was read since the last structural byte: a key or a value, whole or in part.
  const std::string_view read = trim_json_space(text.substr(before.token, stop - before.token));
  const bool value_due = read.empty() && !key_due && before.last != '}' && before.last != ']';
  const std::size_t start =
      read.empty() ? stop : static_cast<std::size_t>(read.data() - text.data());
  const char first = start < text.size() ? text[start] : '\0';
  if ((value_due || !read.empty()) && (first == 't' || first == 'f' || first == 'n')) {
    const std::string_view literal = first == 't' ? "true" : first == 'f' ? "false" : "null";
    if (read != literal) {
      std::size_t i = 0;
      while (i < literal.size() && start + i < text.size() && text[start + i] == literal[i]) ++i;
      stop = start + i;
      return stop >= text.size() ? "EOF while parsing a value" : "expected ident";
    }
  }
  if (!read.empty() && (read.front() == '-' || is_digit(read.front())) && !is_digit(read.back())) {
    return at_end && read == "-" ? "EOF while parsing a value" : "invalid number";
  }
  const char* const eof_in_container =
      container == '{' ? "EOF while parsing an object" : "EOF while parsing a list";
  if (read.empty() && key_due) return at_end ? eof_in_container : "key must be a string";
  if (value_due) return at_end ? "EOF while parsing a value" : "expected value";
  // A key or a value has been read whole.
  if (key_due) return at_end ? eof_in_container : "expected `:`";
  if (at_end) return eof_in_container;
  return container == '{' ? "expected `,` or `}`" : "expected `,` or `]`";
}

// The fault with its position: the line, and the column of the byte last looked at (at the end
// of the text, the line's last byte).
AppDataError fault_at(std::string_view text, std::string description, std::size_t offset) {
  offset = std::min(offset, text.size());
  parser::JsonPosition at = parser::json_position(text, offset);
  if (offset == text.size()) --at.column;
  return AppDataError::json(std::move(description), at.line, at.column);
}

}  // namespace

std::string settings_json(const Settings& settings) {
  std::string out = "{\n  \"syncing\": ";
  out += settings.syncing ? "true" : "false";
  out += ",\n  \"backfilled\": ";
  out += settings.backfilled ? "true" : "false";
  out += "\n}";
  return out;
}

AppDataResult<Settings> parse_settings(std::string_view bytes) {
  bj::parse_options options;
  options.max_depth = kParserDepth;
  // Bytes inside a string are the file's own; only the keys read are compared.
  options.allow_invalid_utf8 = true;
  bj::basic_parser<SettingsReader> parser(options);
  bj::error_code ec;
  std::size_t stop = parser.write_some(false, bytes.data(), bytes.size(), ec);
  const SettingsReader& reader = parser.handler();
  if (!ec && stop == bytes.size()) return reader.settings();
  const TextBefore before = scan_before(bytes, stop);
  // Whatever follows the second comma of the array form is a third element: the record's length
  // is the fault, before that element is read.
  if (reader.array_form() && before.open.size() == 1 && before.outer_commas == 2) {
    return fault_at(bytes, std::string(kThirdElement), skip_json_space(bytes, before.token));
  }
  if (const auto& fault = reader.fault()) {
    switch (fault->place) {
      case RecordFault::Place::kAfterValue:
        return fault_at(bytes, fault->description, stop + fault->advance);
      case RecordFault::Place::kValueStart:
        return fault_at(bytes, fault->description, value_start(bytes, before));
      case RecordFault::Place::kAfterColon: {
        // A key is checked for its colon before it is compared with the keys seen.
        const std::size_t colon = skip_json_space(bytes, stop + 1);
        if (colon >= bytes.size()) return fault_at(bytes, "EOF while parsing an object", colon);
        if (bytes[colon] != ':') return fault_at(bytes, "expected `:`", colon);
        return fault_at(bytes, fault->description, colon + 1);
      }
    }
  }
  if (ec) {
    std::string description = describe_syntax_fault(bytes, stop, ec, before);
    return fault_at(bytes, std::move(description), stop);
  }
  // The parser stops after one value and the white space that follows it.
  return fault_at(bytes, "trailing characters", stop);
}

AppDataResult<Settings> read_settings_file(const std::filesystem::path& path) {
  std::optional<std::string> bytes;
  if (auto error = platform::read_whole_file(path, bytes)) return AppDataError::io(error);
  // No file yet (or no folder): the first start, the default record.
  if (!bytes) return Settings{};
  return parse_settings(*bytes);
}

AppDataResult<void> write_settings_file(const std::filesystem::path& path,
                                        const Settings& settings) {
  if (auto error =
          platform::replace_file_through(settings_temp_path(path), path, settings_json(settings))) {
    return AppDataError::io(error);
  }
  return {};
}

std::filesystem::path settings_temp_path(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  tmp.replace_extension(".json.tmp");
  return tmp;
}

}  // namespace wendlow::desktop
