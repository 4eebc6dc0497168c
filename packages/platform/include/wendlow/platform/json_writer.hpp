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
  if (text)
    write_json_string(sink, *text);
  else
    sink.append(std::string_view("null"));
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

// Writes compact JSON objects and arrays to a sink, keeping track of the commas: the keys and
// values go in order, nested containers open and close, and the bytes are the same as writing the
// tokens by hand (no spaces, strings as write_json_string).
//   JsonObjectWriter w(sink);
//   w.begin_object().field("a", 1).key("b").begin_array().value(true).end_array().end_object();
// gives {"a":1,"b":[true]}. Nesting is limited to 64 levels.
template <typename Sink>
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(Sink& sink) : sink_(sink) {}

  JsonObjectWriter& begin_object() { return open('{'); }
  JsonObjectWriter& end_object() { return close('}'); }
  JsonObjectWriter& begin_array() { return open('['); }
  JsonObjectWriter& end_array() { return close(']'); }

  // The key of the next value in the open object.
  JsonObjectWriter& key(std::string_view name) {
    separate();
    write_json_string(sink_, name);
    sink_.append(':');
    after_key_ = true;
    return *this;
  }

  JsonObjectWriter& value(std::string_view text) {
    separate();
    write_json_string(sink_, text);
    return *this;
  }
  JsonObjectWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonObjectWriter& value(const std::string& text) { return value(std::string_view(text)); }
  JsonObjectWriter& value(bool b) {
    separate();
    write_json_bool(sink_, b);
    return *this;
  }
  JsonObjectWriter& value(std::int64_t n) {
    separate();
    write_json_int(sink_, n);
    return *this;
  }
  JsonObjectWriter& value(std::int32_t n) { return value(static_cast<std::int64_t>(n)); }
  JsonObjectWriter& value(std::uint64_t n) {
    separate();
    write_json_uint(sink_, n);
    return *this;
  }
  JsonObjectWriter& value(std::uint32_t n) { return value(static_cast<std::uint64_t>(n)); }
  template <typename Text>
  JsonObjectWriter& value(const std::optional<Text>& text) {
    separate();
    write_json_optional_string(sink_, text);
    return *this;
  }
  JsonObjectWriter& null() {
    separate();
    sink_.append(std::string_view("null"));
    return *this;
  }
  // A value already in its JSON form (a number text, a nested document written elsewhere).
  JsonObjectWriter& raw(std::string_view json) {
    separate();
    sink_.append(json);
    return *this;
  }
  // A value written by `write(sink)` (for writers of whole JSON values such as a status object).
  template <typename Write>
  JsonObjectWriter& value_with(Write&& write) {
    separate();
    write(sink_);
    return *this;
  }

  // key(name) then value(v).
  template <typename T>
  JsonObjectWriter& field(std::string_view name, const T& v) {
    key(name);
    return value(v);
  }

  Sink& sink() { return sink_; }

 private:
  JsonObjectWriter& open(char bracket) {
    separate();
    sink_.append(bracket);
    ++depth_;
    has_items_ &= ~level_bit();
    return *this;
  }
  JsonObjectWriter& close(char bracket) {
    sink_.append(bracket);
    if (depth_ > 0) --depth_;
    return *this;
  }
  // A comma before every item but the first of its container; none right after a key.
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (depth_ == 0) return;
    if (has_items_ & level_bit()) sink_.append(',');
    has_items_ |= level_bit();
  }
  std::uint64_t level_bit() const { return std::uint64_t{1} << ((depth_ - 1) & 63); }

  Sink& sink_;
  int depth_ = 0;
  std::uint64_t has_items_ = 0;  // bit d-1: the container at depth d has an item already
  bool after_key_ = false;
};

}  // namespace wendlow::platform
