#include "connection_json.hpp"

#include <array>
#include <optional>

#include "wendlow/parser/json_events.hpp"
#include "wendlow/platform/json_writer.hpp"
#include "wendlow/platform/utf8.hpp"

namespace wendlow::embedder {
namespace {

namespace bj = boost::json;
using bj::error_code;
using bj::string_view;

// Field order is the order of the written keys and of the array form.
enum Field : std::size_t { kOrgId, kCollectorId, kConvexUrl, kIngestUrl, kExpiresAt, kFieldCount };
constexpr std::size_t kNoField = kFieldCount;
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "org_id", "collector_id", "convex_url", "ingest_url", "expires_at"};
// Nesting allowed inside skipped values.
constexpr std::size_t kMaxDepth = 512;

// A SAX handler that reads the record while the parser checks the JSON syntax. Boost's DOM keeps
// only the last of two equal keys, so a duplicate field can only be seen here, as it streams by.
// On a record error the handler stores its message and stops the parser.
class RecordReader : public parser::JsonEventHandler {
 public:
  bool on_object_begin(error_code& ec) { return begin_container("object", Form::kObject, ec); }
  bool on_object_end(std::size_t, error_code& ec) { return end_container(ec); }
  bool on_array_begin(error_code& ec) { return begin_container("array", Form::kArray, ec); }
  bool on_array_end(std::size_t, error_code& ec) { return end_container(ec); }

  bool on_key_part(string_view s, std::size_t, error_code&) {
    if (depth_ == 1) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code& ec) {
    if (depth_ != 1) return true;
    key_.append(s.data(), s.size());
    pending_ = kNoField;
    for (std::size_t f = 0; f < kFieldCount; ++f) {
      if (key_ == kFieldNames[f]) pending_ = f;
    }
    key_.clear();
    if (pending_ != kNoField && seen_[pending_]) {
      return fail(ec, "duplicate field `" + std::string(kFieldNames[pending_]) + "`");
    }
    return true;
  }

  bool on_string_part(string_view s, std::size_t, error_code&) {
    if (depth_ == 1) text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code& ec) {
    if (depth_ > 1) return true;
    text_.append(s.data(), s.size());
    std::string value = std::move(text_);
    text_.clear();
    return on_scalar("string", ec, [&](std::size_t field) -> std::optional<std::string> {
      if (field == kExpiresAt) return type_error("string", field);
      texts_[field] = std::move(value);
      return std::nullopt;
    });
  }

  bool on_int64(std::int64_t i, string_view, error_code& ec) {
    return on_scalar("integer", ec, [&](std::size_t field) -> std::optional<std::string> {
      if (field != kExpiresAt) return type_error("integer", field);
      expires_at_ = i;
      return std::nullopt;
    });
  }
  bool on_uint64(std::uint64_t, string_view, error_code& ec) {
    return on_scalar("integer", ec, [&](std::size_t field) -> std::optional<std::string> {
      if (field != kExpiresAt) return type_error("integer", field);
      return std::string("invalid value: integer out of range, expected a signed 64-bit integer");
    });
  }
  bool on_double(double, string_view, error_code& ec) {
    return on_unusable("floating point number", ec);
  }
  bool on_bool(bool, error_code& ec) { return on_unusable("boolean", ec); }
  bool on_null(error_code& ec) { return on_unusable("null", ec); }

  const std::string& message() const { return message_; }
  bool complete() const { return complete_; }
  Connection take() {
    return Connection{std::move(*texts_[kOrgId]), std::move(*texts_[kCollectorId]),
                      std::move(*texts_[kConvexUrl]),
                      texts_[kIngestUrl] ? std::move(*texts_[kIngestUrl]) : std::string(),
                      *expires_at_};
  }

 private:
  enum class Form { kNone, kObject, kArray };

  bool fail(error_code& ec, std::string message) {
    message_ = std::move(message);
    ec = bj::error::syntax;  // any error stops the parser; the message tells what it was
    return false;
  }

  static std::string type_error(std::string_view got, std::size_t field) {
    const char* expected = field == kExpiresAt ? "a signed 64-bit integer" : "a string";
    return "invalid type: " + std::string(got) + ", expected " + expected;
  }

  // A kind of value that no field takes.
  bool on_unusable(std::string_view kind, error_code& ec) {
    return on_scalar(kind, ec, [kind](std::size_t field) -> std::optional<std::string> {
      return type_error(kind, field);
    });
  }

  // The field that the value now starting fills, kNoField for a skipped one. Only at depth 1.
  std::size_t take_slot() {
    if (form_ == Form::kArray) {
      const std::size_t index = array_length_++;
      return index < kFieldCount ? index : kNoField;
    }
    const std::size_t field = pending_;
    pending_ = kNoField;
    return field;
  }

  template <typename Check>
  bool on_scalar(std::string_view kind, error_code& ec, Check check) {
    if (depth_ == 0) {
      return fail(ec, "invalid type: " + std::string(kind) + ", expected struct Connection");
    }
    if (depth_ > 1) return true;
    const std::size_t field = take_slot();
    if (field == kNoField) return true;
    if (auto error = check(field)) return fail(ec, std::move(*error));
    seen_[field] = true;
    return true;
  }

  bool begin_container(std::string_view kind, Form form, error_code& ec) {
    if (depth_ == 0) {
      form_ = form;
    } else if (depth_ == 1) {
      const std::size_t field = take_slot();
      if (field != kNoField) return fail(ec, type_error(kind, field));
    }
    ++depth_;
    return true;
  }

  bool end_container(error_code& ec) {
    --depth_;
    if (depth_ != 0) return true;
    if (form_ == Form::kArray) {
      if (array_length_ != kFieldCount) {
        return fail(ec, "invalid length " + std::to_string(array_length_) +
                            ", expected struct Connection with 5 elements");
      }
    } else {
      for (const std::size_t f : {kOrgId, kCollectorId, kConvexUrl, kExpiresAt}) {
        if (!seen_[f]) return fail(ec, "missing field `" + std::string(kFieldNames[f]) + "`");
      }
    }
    complete_ = true;
    return true;
  }

  Form form_ = Form::kNone;
  std::size_t depth_ = 0;  // 1 inside the record's own object or array
  std::size_t pending_ = kNoField;
  std::size_t array_length_ = 0;
  std::string key_, text_;
  std::array<std::optional<std::string>, 4> texts_;
  std::optional<std::int64_t> expires_at_;
  std::array<bool, kFieldCount> seen_{};
  std::string message_;
  bool complete_ = false;
};

// " at line {L} column {C}": the position of the byte at index `stop`, where the reader stopped
// (one past the last byte when the text ended too early).
std::string position_suffix(std::string_view text, std::size_t stop) {
  const parser::JsonPosition at = parser::json_position(text, stop);
  return " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
}

template <typename Sink>
void write_member(Sink& sink, std::string_view key) {
  sink.append(std::string_view("  "));
  platform::write_json_string(sink, key);
  sink.append(std::string_view(": "));
}

}  // namespace

Result<Connection> parse_connection_json(std::string_view text) {
  bj::parse_options options;
  options.max_depth = kMaxDepth;
  bj::basic_parser<RecordReader> parser(options);
  error_code ec;
  const std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) {
    std::string message = parser.handler().message();
    if (message.empty()) message = ec.message();
    return Error(message + position_suffix(text, consumed));
  }
  // The parser stops after one value and the white space that follows it.
  if (consumed < text.size()) {
    return Error("trailing characters" + position_suffix(text, consumed));
  }
  if (!parser.handler().complete()) {
    return Error("incomplete record" + position_suffix(text, consumed));
  }
  return parser.handler().take();
}

Result<std::string> write_connection_json(const Connection& connection) {
  const std::array<const std::string*, 4> texts = {&connection.org_id, &connection.collector_id,
                                                   &connection.convex_url, &connection.ingest_url};
  for (std::size_t f = 0; f < texts.size(); ++f) {
    if (!platform::is_valid_utf8(*texts[f])) {
      return Error("field `" + std::string(kFieldNames[f]) + "` is not valid UTF-8");
    }
  }
  platform::StringSink sink;
  sink.append(std::string_view("{\n"));
  for (std::size_t f = 0; f < texts.size(); ++f) {
    write_member(sink, kFieldNames[f]);
    platform::write_json_string(sink, *texts[f]);
    sink.append(std::string_view(",\n"));
  }
  write_member(sink, kFieldNames[kExpiresAt]);
  platform::write_json_int(sink, connection.expires_at);
  sink.append(std::string_view("\n}"));
  return std::move(sink.out);
}

}  // namespace wendlow::embedder
