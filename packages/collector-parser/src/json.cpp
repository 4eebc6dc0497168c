#include "wendlow/parser/json.hpp"

#include <algorithm>
#include <boost/json/parser.hpp>
#include <limits>

namespace wendlow::parser {

namespace {

boost::json::parse_options record_options() {
  boost::json::parse_options options;
  options.max_depth = kMaxRecordDepth;
  // Boost.JSON rejects invalid UTF-8 and lone surrogate escapes by default; keep it that way so
  // no invalid text can reach the writers.
  options.allow_invalid_utf8 = false;
  return options;
}

}  // namespace

struct RecordDecoder::Impl {
  boost::json::parser parser{{}, record_options()};
};

RecordDecoder::RecordDecoder() : impl_(std::make_unique<Impl>()) {}
RecordDecoder::~RecordDecoder() = default;

std::optional<Record> RecordDecoder::decode(std::string_view text,
                                            const boost::json::storage_ptr& storage) {
  auto& parser = impl_->parser;
  parser.reset(storage);
  boost::system::error_code ec;
  parser.write(text.data(), text.size(), ec);
  if (ec) return std::nullopt;
  return parser.release();
}

std::optional<Record> decode_record(std::string_view text) {
  RecordDecoder decoder;
  return decoder.decode(text, {});
}

const Record* member(const JsonObject& object, std::string_view key) {
  return object.if_contains(key);
}

const Record* member(const Record& value, std::string_view key) {
  const auto* object = value.if_object();
  return object ? object->if_contains(key) : nullptr;
}

std::optional<std::string_view> as_text(const Record* value) {
  if (value == nullptr) return std::nullopt;
  if (const auto* s = value->if_string()) return std::string_view(s->data(), s->size());
  return std::nullopt;
}

std::optional<std::int64_t> as_int(const Record* value) {
  if (value == nullptr) return std::nullopt;
  if (const auto* i = value->if_int64()) return *i;
  if (const auto* u = value->if_uint64()) {
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(*u);
    }
  }
  return std::nullopt;
}

std::optional<bool> as_bool(const Record* value) {
  if (value == nullptr) return std::nullopt;
  if (const auto* b = value->if_bool()) return *b;
  return std::nullopt;
}

const JsonObject* as_object(const Record* value) { return value ? value->if_object() : nullptr; }

const JsonArray* as_array(const Record* value) { return value ? value->if_array() : nullptr; }

std::vector<const boost::json::key_value_pair*> sorted_members(const JsonObject& object) {
  std::vector<const boost::json::key_value_pair*> out;
  out.reserve(object.size());
  for (const auto& kv : object) out.push_back(&kv);
  std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) {
    // Unsigned byte order, which is also code-point order for UTF-8.
    const std::string_view ka = a->key(), kb = b->key();
    return std::lexicographical_compare(
        ka.begin(), ka.end(), kb.begin(), kb.end(), [](char x, char y) {
          return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
  });
  return out;
}

}  // namespace wendlow::parser
