#pragma once
// A small compact-JSON writer for the byte-exact forms the collector sends, hashes and stores.
// Strings are written with the minimal escapes: quote, backslash, \b \t \n \f \r, other C0 controls
// as \u00XX in lower-case hex; everything else ("/", U+007F, non-ASCII) unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendlow::platform {

// A sink collects the written bytes. Any type with append(std::string_view) serves.
struct StringSink {
  std::string out;
  void append(std::string_view bytes) { out.append(bytes); }
  void append(char c) { out.push_back(c); }
};

struct CountingSink {
  std::int64_t count = 0;
  void append(std::string_view bytes) { count += static_cast<std::int64_t>(bytes.size()); }
  void append(char) { ++count; }
};

template <typename Sink>
void write_json_string(Sink& sink, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  sink.append('"');
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    sink.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        sink.append(std::string_view("\\\""));
        break;
      case '\\':
        sink.append(std::string_view("\\\\"));
        break;
      case '\b':
        sink.append(std::string_view("\\b"));
        break;
      case '\t':
        sink.append(std::string_view("\\t"));
        break;
      case '\n':
        sink.append(std::string_view("\\n"));
        break;
      case '\f':
        sink.append(std::string_view("\\f"));
        break;
      case '\r':
        sink.append(std::string_view("\\r"));
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        sink.append(std::string_view(esc, 6));
      }
    }
  }
  sink.append(text.substr(run));
  sink.append('"');
}

// The string, or null when absent.
template <typename Sink, typename Text>
void write_json_optional_string(Sink& sink, const std::optional<Text>& text) {
  if (text) write_json_string(sink, *text);
  else sink.append(std::string_view("null"));
}

template <typename Sink>
void write_json_int(Sink& sink, std::int64_t value) {
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = end;
  // Work on the magnitude as unsigned so the smallest int64 does not overflow.
  std::uint64_t mag =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  do {
    *--p = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag != 0);
  if (value < 0) *--p = '-';
  sink.append(std::string_view(p, static_cast<std::size_t>(end - p)));
}

template <typename Sink>
void write_json_uint(Sink& sink, std::uint64_t value) {
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  sink.append(std::string_view(p, static_cast<std::size_t>(end - p)));
}

template <typename Sink>
void write_json_bool(Sink& sink, bool value) {
  sink.append(value ? std::string_view("true") : std::string_view("false"));
}

}  // namespace wendlow::platform
