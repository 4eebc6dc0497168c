#pragma once
// The record model: one transcript line (or one Cursor bubble) decoded to a JSON value.
//
// - Keys are looked up exactly (byte for byte); when a key occurs twice the last one wins.
// - A number remembers whether it was written as an integer. Integer reads accept only integers
//   in the signed 64-bit range: a floating-point value, or an integer beyond that range, is absent.
// - `sorted_members` walks an object in ascending byte order of its keys.
// - A line nested deeper than `kMaxRecordDepth` levels, invalid UTF-8 and escapes that decode to a
//   lone surrogate make the line undecodable, never a crash.

#include <boost/json/value.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace wendlow::parser {

using Record = boost::json::value;
using JsonObject = boost::json::object;
using JsonArray = boost::json::array;

inline constexpr std::size_t kMaxRecordDepth = 512;

// Decodes one JSON text; none when it is not exactly one valid JSON value (surrounding white space
// allowed).
std::optional<Record> decode_record(std::string_view text);

// A member of a record's top-level object that the readers look into only in part: of an object
// value only the `kept` members are built; a value of another type stands as null. Skipping the
// rest saves building what no reader looks at, often most of a line (copies of whole files).
struct PartialMember {
  std::string_view key;
  std::span<const std::string_view> kept;
};

// A top-level object member with a "type" of its own, in records of the given types (RecordShape).
struct TypedMember {
  std::string_view key;
  std::span<const std::string_view> record_types;
  std::span<const std::string_view> unread_types;
};

// What the readers of a source's records never look at, for a decoder to leave out.
//
// `tool_output_read` (when set) says which texts of a tool call's output the readers look for
// beyond its error text. Of every content block of a record's top-level "message" that is a
// "tool_result", neither reporting an error ("is_error" true) nor holding in its "content" (one
// text, or the "text" members of an array's objects) a text that `tool_output_read` takes, the
// "content" is left out: most of a transcript is such output, and nothing reads it. A block that
// names its type, error flag or content twice is built whole. Leaving output out is an economy
// only: the decoder may still build a block whole.
//
// `typed` (when set) names a top-level object member that carries a "type" of its own: in a
// record whose "type" is one of its `record_types`, a member whose "type" is one of its
// `unread_types` is built with that "type" alone (given once each, or built whole).
//
// `unread` names top-level members that no reader looks at: they are left out. Of the content
// blocks of a record's top-level "message" (with `tool_output_read` set), a block whose "type"
// (given once) is the key of one of `blocks` is built with only that entry's kept members, and
// of those, an object named by `block_member` only in part.
struct RecordShape {
  std::span<const PartialMember> partial = {};
  bool (*tool_output_read)(std::string_view text) = nullptr;
  const TypedMember* typed = nullptr;
  std::span<const std::string_view> unread = {};
  std::span<const PartialMember> blocks = {};
  const PartialMember* block_member = nullptr;
};

// Decodes many texts with one reusable parser, each record allocated from `storage` (for example
// one monotonic arena per transcript, so a unit's records are built and released in bulk). With
// a shape, a text still decodes exactly when it would in full: the values left out are checked
// all the same.
class RecordDecoder {
 public:
  RecordDecoder();
  explicit RecordDecoder(std::span<const PartialMember> partial);
  explicit RecordDecoder(const RecordShape& shape);
  ~RecordDecoder();
  RecordDecoder(const RecordDecoder&) = delete;
  RecordDecoder& operator=(const RecordDecoder&) = delete;
  std::optional<Record> decode(std::string_view text, const boost::json::storage_ptr& storage);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Frees the simdjson buffers that decoders hand on to the next one (each sized to the longest text
// it has read); the next decoder makes new ones. A cycle calls it once its records are gone.
void release_decoder_buffers();

// Member lookups on an object value. A value of another JSON type than asked for is absent.
const Record* member(const Record& value, std::string_view key);
const Record* member(const JsonObject& object, std::string_view key);

std::optional<std::string_view> as_text(const Record* value);
std::optional<std::int64_t> as_int(const Record* value);
std::optional<bool> as_bool(const Record* value);
const JsonObject* as_object(const Record* value);
const JsonArray* as_array(const Record* value);

template <typename Holder>
std::optional<std::string_view> text_member(const Holder& holder, std::string_view key) {
  return as_text(member(holder, key));
}
template <typename Holder>
std::optional<std::int64_t> int_member(const Holder& holder, std::string_view key) {
  return as_int(member(holder, key));
}
template <typename Holder>
std::optional<bool> bool_member(const Holder& holder, std::string_view key) {
  return as_bool(member(holder, key));
}
template <typename Holder>
const JsonObject* object_member(const Holder& holder, std::string_view key) {
  return as_object(member(holder, key));
}
template <typename Holder>
const JsonArray* array_member(const Holder& holder, std::string_view key) {
  return as_array(member(holder, key));
}

// The members of `object` in ascending byte order of their keys.
std::vector<const boost::json::key_value_pair*> sorted_members(const JsonObject& object);

}  // namespace wendlow::parser
