#include "wendlow/desktop/settings.hpp"

#include <cstdint>
#include <optional>

#include "wendlow/platform/files.hpp"
#include "wendlow/platform/utf8.hpp"

namespace wendlow::desktop {
namespace {

// A strict reader of the settings document. It checks the whole input as JSON (also the values of
// keys it skips) and reports the first fault with its line and column.
class SettingsReader {
 public:
  explicit SettingsReader(std::string_view in) : in_(in) {}

  AppDataResult<Settings> read() {
    Settings settings;
    skip_ws();
    if (at_end()) return fault("EOF while parsing a value");
    if (peek() == '{') {
      if (!read_object(settings)) return std::move(*error_);
    } else if (peek() == '[') {
      if (!read_array(settings)) return std::move(*error_);
    } else {
      const std::size_t start = pos_;
      auto kind = skip_value(0);
      if (!kind) return std::move(*error_);
      pos_ = start;
      return fault("invalid type: " + *kind + ", expected struct Settings");
    }
    skip_ws();
    if (!at_end()) return fault("trailing characters");
    return settings;
  }

 private:
  static constexpr int kMaxDepth = 128;

  bool at_end() const { return pos_ >= in_.size(); }
  char peek() const { return in_[pos_]; }

  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++pos_;
    }
  }

  // The fault at the current position (the character last looked at, counted from 1).
  AppDataError fault(std::string description) {
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < pos_ && i < in_.size(); ++i) {
      if (in_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    if (!at_end()) ++column;
    return AppDataError::json(std::move(description), line, column);
  }
  bool fail(std::string description) {
    if (!error_) error_ = fault(std::move(description));
    return false;
  }

  bool expect_literal(std::string_view word) {
    for (char c : word) {
      if (at_end()) return fail("EOF while parsing a value");
      if (peek() != c) return fail("expected ident");
      ++pos_;
    }
    return true;
  }

  // A string at the current position (which holds the quote), unescaped into `out`.
  bool read_string(std::string* out) {
    ++pos_;
    while (true) {
      if (at_end()) return fail("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        if (out) out->push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) return fail("EOF while parsing a string");
      const char e = peek();
      ++pos_;
      switch (e) {
        case '"':
          append(out, '"');
          break;
        case '\\':
          append(out, '\\');
          break;
        case '/':
          append(out, '/');
          break;
        case 'b':
          append(out, '\b');
          break;
        case 'f':
          append(out, '\f');
          break;
        case 'n':
          append(out, '\n');
          break;
        case 'r':
          append(out, '\r');
          break;
        case 't':
          append(out, '\t');
          break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!read_hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (in_.substr(pos_, 2) != "\\u") return fail("lone leading surrogate in hex escape");
            pos_ += 2;
            if (!read_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail("lone trailing surrogate in hex escape");
          }
          if (out) platform::append_utf8(*out, static_cast<char32_t>(cp));
          break;
        }
        default:
          --pos_;
          return fail("invalid escape");
      }
    }
  }
  static void append(std::string* out, char c) {
    if (out) out->push_back(c);
  }
  bool read_hex4(std::uint32_t& cp) {
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail("EOF while parsing a string");
      const char h = peek();
      int v = h >= '0' && h <= '9'   ? h - '0'
              : h >= 'a' && h <= 'f' ? h - 'a' + 10
              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                     : -1;
      if (v < 0) return fail("invalid escape");
      cp = cp * 16 + static_cast<std::uint32_t>(v);
      ++pos_;
    }
    return true;
  }

  bool skip_number() {
    auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
    if (!at_end() && peek() == '-') ++pos_;
    if (!digit()) return fail(at_end() ? "EOF while parsing a value" : "invalid number");
    if (peek() == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (!at_end() && peek() == '.') {
      ++pos_;
      if (!digit()) return fail("invalid number");
      while (digit()) ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digit()) return fail("invalid number");
      while (digit()) ++pos_;
    }
    return true;
  }

  // Checks and skips one value; its kind for error texts ("null", "boolean `true`", "a string",
  // "a number", "a sequence", "a map"), or none after a fault.
  std::optional<std::string> skip_value(int depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded"), std::nullopt;
    skip_ws();
    if (at_end()) return fail("EOF while parsing a value"), std::nullopt;
    switch (peek()) {
      case 'n':
        if (!expect_literal("null")) return std::nullopt;
        return "null";
      case 't':
        if (!expect_literal("true")) return std::nullopt;
        return "boolean `true`";
      case 'f':
        if (!expect_literal("false")) return std::nullopt;
        return "boolean `false`";
      case '"':
        if (!read_string(nullptr)) return std::nullopt;
        return "string";
      case '[': {
        ++pos_;
        skip_ws();
        if (!at_end() && peek() == ']') {
          ++pos_;
          return "sequence";
        }
        while (true) {
          if (!skip_value(depth + 1)) return std::nullopt;
          skip_ws();
          if (at_end()) return fail("EOF while parsing a list"), std::nullopt;
          if (peek() == ',') {
            ++pos_;
            continue;
          }
          if (peek() == ']') {
            ++pos_;
            return "sequence";
          }
          return fail("expected `,` or `]`"), std::nullopt;
        }
      }
      case '{': {
        ++pos_;
        skip_ws();
        if (!at_end() && peek() == '}') {
          ++pos_;
          return "map";
        }
        while (true) {
          skip_ws();
          if (at_end()) return fail("EOF while parsing an object"), std::nullopt;
          if (peek() != '"') return fail("key must be a string"), std::nullopt;
          if (!read_string(nullptr)) return std::nullopt;
          skip_ws();
          if (at_end()) return fail("EOF while parsing an object"), std::nullopt;
          if (peek() != ':') return fail("expected `:`"), std::nullopt;
          ++pos_;
          if (!skip_value(depth + 1)) return std::nullopt;
          skip_ws();
          if (at_end()) return fail("EOF while parsing an object"), std::nullopt;
          if (peek() == ',') {
            ++pos_;
            continue;
          }
          if (peek() == '}') {
            ++pos_;
            return "map";
          }
          return fail("expected `,` or `}`"), std::nullopt;
        }
      }
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          if (!skip_number()) return std::nullopt;
          return "number";
        }
        return fail("expected value"), std::nullopt;
    }
  }

  // A boolean for a settings field; anything else is a type fault naming what was found.
  bool read_bool(bool& out) {
    skip_ws();
    if (!at_end() && peek() == 't') {
      if (!expect_literal("true")) return false;
      out = true;
      return true;
    }
    if (!at_end() && peek() == 'f') {
      if (!expect_literal("false")) return false;
      out = false;
      return true;
    }
    auto kind = skip_value(1);
    if (!kind) return false;
    return fail("invalid type: " + *kind + ", expected a boolean");
  }

  bool read_object(Settings& settings) {
    ++pos_;
    bool seen_syncing = false, seen_backfilled = false;
    skip_ws();
    if (!at_end() && peek() == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != '"') return fail("key must be a string");
      std::string key;
      if (!read_string(&key)) return false;
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != ':') return fail("expected `:`");
      ++pos_;
      if (key == "syncing" || key == "backfilled") {
        bool& seen = key == "syncing" ? seen_syncing : seen_backfilled;
        if (seen) return fail("duplicate field `" + key + "`");
        seen = true;
        if (!read_bool(key == "syncing" ? settings.syncing : settings.backfilled)) return false;
      } else if (!skip_value(1)) {
        return false;
      }
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      return fail("expected `,` or `}`");
    }
  }

  bool read_array(Settings& settings) {
    ++pos_;
    bool* slots[2] = {&settings.syncing, &settings.backfilled};
    std::size_t count = 0;
    skip_ws();
    if (!at_end() && peek() == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      if (count == 2) {
        // A third element: the record has only two fields.
        skip_ws();
        return fail(
            "trailing characters: invalid length 3, expected struct Settings with 2 elements");
      }
      if (!read_bool(*slots[count])) return false;
      ++count;
      skip_ws();
      if (at_end()) return fail("EOF while parsing a list");
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      return fail("expected `,` or `]`");
    }
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::optional<AppDataError> error_;
};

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
  return SettingsReader(bytes).read();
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
