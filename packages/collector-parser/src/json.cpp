#include "wendlow/parser/json.hpp"

#include <simdjson.h>

#include <algorithm>
#include <boost/json/value_stack.hpp>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "wendlow/parser/json_events.hpp"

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

using boost::json::error_code;
using boost::json::string_view;

// The partial member that `key` names at a record's top level; none when it names none.
const PartialMember* find_partial(std::span<const PartialMember> partial, std::string_view key) {
  for (const auto& p : partial) {
    if (p.key == key) return &p;
  }
  return nullptr;
}

// Whether a partial member's object builds its member `key`.
bool is_kept(const PartialMember& partial, std::string_view key) {
  return std::find(partial.kept.begin(), partial.kept.end(), key) != partial.kept.end();
}

// Builds a record from the parser's events like Boost.JSON's own parser does, except the parts of
// partial members that are left out: their events are still checked by the parser, but nothing of
// them is built. The limits are those of the document model that holds the record.
class RecordBuilder : public JsonEventHandler {
 public:
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  explicit RecordBuilder(std::span<const PartialMember> partial) : partial_(partial) {}

  void reset(boost::json::storage_ptr storage) {
    stack_.reset(std::move(storage));
    counts_.clear();
    key_.clear();
    next_ = Next::Build;
    pending_ = nullptr;
    open_partial_ = nullptr;
    partial_level_ = 0;
    skip_ = 0;
    null_after_skip_ = false;
    string_ = Next::Build;
    in_string_ = false;
  }
  Record release() { return stack_.release(); }

  bool on_object_begin(error_code&) { return begin_container(true); }
  bool on_object_end(std::size_t, error_code&) {
    if (end_skipped()) return true;
    const std::size_t n = counts_.back();
    if (counts_.size() == partial_level_) partial_level_ = 0;
    counts_.pop_back();
    stack_.push_object(n);
    pushed();
    return true;
  }
  bool on_array_begin(error_code&) { return begin_container(false); }
  bool on_array_end(std::size_t, error_code&) {
    if (end_skipped()) return true;
    const std::size_t n = counts_.back();
    counts_.pop_back();
    stack_.push_array(n);
    pushed();
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    if (skip_ == 0) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    if (skip_ > 0) return true;
    std::string_view key(s.data(), s.size());
    if (!key_.empty()) {
      key_.append(key);
      key = key_;
    }
    if (partial_level_ != 0 && counts_.size() == partial_level_) {
      if (!is_kept(*open_partial_, key)) {
        next_ = Next::Skip;
        key_.clear();
        return true;
      }
    } else if (counts_.size() == 1) {
      pending_ = find_partial(partial_, key);
    }
    stack_.push_key(string_view(key.data(), key.size()));
    key_.clear();
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    if (skip_ > 0) return true;
    if (!in_string_) {
      in_string_ = true;
      string_ = take_next(false);
    }
    if (string_ == Next::Build) stack_.push_chars(s);
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    if (skip_ > 0) return true;
    const Next how = in_string_ ? string_ : take_next(false);
    in_string_ = false;
    if (how == Next::Build) {
      stack_.push_string(s);
      pushed();
    } else if (how == Next::Null) {
      stack_.push_null();
      pushed();
    }
    return true;
  }
  bool on_int64(std::int64_t i, string_view, error_code&) {
    return scalar([&] { stack_.push_int64(i); });
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    return scalar([&] { stack_.push_uint64(u); });
  }
  bool on_double(double d, string_view, error_code&) {
    return scalar([&] { stack_.push_double(d); });
  }
  bool on_bool(bool b, error_code&) {
    return scalar([&] { stack_.push_bool(b); });
  }
  bool on_null(error_code&) {
    return scalar([&] { stack_.push_null(); });
  }

 private:
  // What becomes of the value that starts next.
  enum class Next { Build, Skip, Null, Partial };

  Next take_next(bool object) {
    Next how = next_;
    next_ = Next::Build;
    if (pending_ != nullptr) {
      how = object ? Next::Partial : Next::Null;
      pending_ = nullptr;
    }
    return how;
  }

  bool begin_container(bool object) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    const PartialMember* pending = pending_;
    switch (take_next(object)) {
      case Next::Skip:
      case Next::Null:
        skip_ = 1;
        null_after_skip_ = pending != nullptr;
        return true;
      case Next::Partial:
        counts_.push_back(0);
        partial_level_ = counts_.size();
        open_partial_ = pending;
        return true;
      case Next::Build:
        counts_.push_back(0);
        return true;
    }
    return true;
  }

  // True when the container that ends was left out; the value it stood for is then complete.
  bool end_skipped() {
    if (skip_ == 0) return false;
    if (--skip_ == 0 && null_after_skip_) {
      null_after_skip_ = false;
      stack_.push_null();
      pushed();
    }
    return true;
  }

  template <typename Push>
  bool scalar(Push push) {
    if (skip_ > 0) return true;
    const Next how = take_next(false);
    if (how == Next::Build) {
      push();
      pushed();
    } else if (how == Next::Null) {
      stack_.push_null();
      pushed();
    }
    return true;
  }

  // One more value in the innermost container being built (a member's value counts its member).
  void pushed() {
    if (!counts_.empty()) ++counts_.back();
  }

  std::span<const PartialMember> partial_;
  boost::json::value_stack stack_;
  std::vector<std::size_t> counts_;  // values so far in each container being built
  std::string key_;                  // a key given in parts
  Next next_ = Next::Build;
  const PartialMember* pending_ = nullptr;       // the key just read names a partial member
  const PartialMember* open_partial_ = nullptr;  // the partial member being built
  std::size_t partial_level_ = 0;                // its object's level in counts_, 0 when none
  std::size_t skip_ = 0;                         // containers open in a value left out
  bool null_after_skip_ = false;                 // that value stands as null
  Next string_ = Next::Build;                    // the string given in parts
  bool in_string_ = false;
};

// simdjson's buffers: a parser sizes them to the longest text it has read, and making them afresh
// for every transcript costs more than the decoding.
struct Buffers {
  Buffers() : ok(parser.allocate(0, kMaxRecordDepth) == simdjson::SUCCESS) {}
  simdjson::dom::parser parser;  // the document model's depth limit
  bool ok;
  std::unique_ptr<char[]> padded;
  std::size_t padded_size = 0;
};

// The buffers of a very long text are not kept for the next one.
constexpr std::size_t kKeptTextBytes = 256u << 10;

// Decoders hand their buffers on to the next decoder through this pool, from one window or
// transcript to the next, until release_decoder_buffers. They are not thread_local: with
// mingw-w64's emulated TLS, such an object's storage is freed at thread exit before its destructor
// runs.
class BufferPool {
 public:
  static BufferPool& shared() {
    static auto* pool = new BufferPool;  // never destroyed: a decoder may outlive static teardown
    return *pool;
  }

  std::unique_ptr<Buffers> take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        auto buffers = std::move(free_.back());
        free_.pop_back();
        return buffers;
      }
    }
    return std::make_unique<Buffers>();
  }

  void give(std::unique_ptr<Buffers> buffers) {
    if (buffers == nullptr || !buffers->ok) return;
    std::lock_guard lock(mutex_);
    // No more are kept than a cycle's decoders hold at once; one not kept goes with `buffers`,
    // after the lock.
    if (free_.size() < kMaxKept) free_.push_back(std::move(buffers));
  }

  void release() {
    std::vector<std::unique_ptr<Buffers>> dropped;  // freed outside the lock
    std::lock_guard lock(mutex_);
    dropped.swap(free_);
  }

 private:
  static constexpr std::size_t kMaxKept = 32;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Buffers>> free_;
};

// The first try at a text: simdjson, many times faster on the long escaped strings of
// transcripts. It accepts no text that the document model's own parser refuses, and what it
// accepts is built into the same record the builder above makes, through the same value stack,
// partial members included. It refuses some texts that parser takes (integers beyond 64 bits,
// numbers that overflow), and a fractional number could come out one bit apart from that
// parser's value: such texts go to that parser, so every record is the one it would give.
class SimdDecoder {
 public:
  explicit SimdDecoder(const RecordShape& shape)
      : shape_(shape), buffers_(BufferPool::shared().take()) {}
  ~SimdDecoder() { BufferPool::shared().give(std::move(buffers_)); }
  SimdDecoder(const SimdDecoder&) = delete;
  SimdDecoder& operator=(const SimdDecoder&) = delete;

  // The record, or none when the text is left to the document model's parser.
  std::optional<Record> decode(std::string_view text, const boost::json::storage_ptr& storage) {
    Buffers& b = *buffers_;
    if (!b.ok) return std::nullopt;
    // simdjson reads a little past the end of its input: the text goes into a padded buffer.
    const std::size_t need = text.size() + simdjson::SIMDJSON_PADDING;
    if (b.padded_size < need) {
      b.padded_size = std::max(need, 2 * b.padded_size);
      b.padded.reset(new char[b.padded_size]);  // no need to clear what is written over
    }
    std::memcpy(b.padded.get(), text.data(), text.size());
    std::optional<Record> record;
    simdjson::dom::element root;
    if (b.parser.parse(b.padded.get(), text.size(), false).get(root) == simdjson::SUCCESS) {
      stack_.reset(storage);
      if (push(root, true)) record = stack_.release();
    }
    // The buffers of a very long text are not kept for the next one.
    if (text.size() > kKeptTextBytes) b = Buffers();
    return record;
  }

 private:
  // Pushes `e` as the builder would; false on a fractional number that would be built.
  bool push(simdjson::dom::element e, bool top) {
    using simdjson::dom::element_type;
    switch (e.type()) {
      case element_type::OBJECT: {
        std::size_t n = 0;
        for (const auto field : simdjson::dom::object(e)) {
          if (top && listed(shape_.unread, field.key)) continue;
          stack_.push_key(boost::json::string_view(field.key.data(), field.key.size()));
          const PartialMember* partial = top ? find_partial(shape_.partial, field.key) : nullptr;
          if (partial == nullptr && top && shape_.tool_output_read != nullptr &&
              field.key == "message" && field.value.type() == element_type::OBJECT) {
            if (!push_message(field.value)) return false;
          } else if (partial == nullptr && top && shape_.typed != nullptr &&
                     field.key == shape_.typed->key && unread_typed(e, field.value)) {
            stack_.push_key("type");
            stack_.push_string(boost::json::string_view(only_type(field.value)));
            stack_.push_object(1);
          } else if (partial == nullptr) {
            if (!push(field.value, false)) return false;
          } else if (field.value.type() == element_type::OBJECT) {
            if (!push_kept(field.value, *partial)) return false;
          } else {
            stack_.push_null();  // the builder stands any other value of a partial member as null
          }
          ++n;
        }
        stack_.push_object(n);
        return true;
      }
      case element_type::ARRAY: {
        std::size_t n = 0;
        for (const auto item : simdjson::dom::array(e)) {
          if (!push(item, false)) return false;
          ++n;
        }
        stack_.push_array(n);
        return true;
      }
      case element_type::STRING: {
        const std::string_view text(e);
        stack_.push_string(boost::json::string_view(text.data(), text.size()));
        return true;
      }
      case element_type::INT64:
        stack_.push_int64(std::int64_t(e));
        return true;
      case element_type::UINT64:
        stack_.push_uint64(std::uint64_t(e));
        return true;
      case element_type::DOUBLE:
        return false;
      case element_type::BOOL:
        stack_.push_bool(bool(e));
        return true;
      case element_type::NULL_VALUE:
        stack_.push_null();
        return true;
    }
    return false;
  }

  // A partial member's object: its kept members in full, nothing of the others.
  bool push_kept(simdjson::dom::element e, const PartialMember& partial) {
    std::size_t n = 0;
    for (const auto field : simdjson::dom::object(e)) {
      if (!is_kept(partial, field.key)) continue;
      stack_.push_key(boost::json::string_view(field.key.data(), field.key.size()));
      if (!push(field.value, false)) return false;
      ++n;
    }
    stack_.push_object(n);
    return true;
  }

  // A record's "message": its content blocks without the tool output that nothing reads.
  bool push_message(simdjson::dom::element e) {
    std::size_t n = 0;
    for (const auto field : simdjson::dom::object(e)) {
      stack_.push_key(boost::json::string_view(field.key.data(), field.key.size()));
      if (field.key == "content" && field.value.type() == simdjson::dom::element_type::ARRAY) {
        std::size_t blocks = 0;
        for (const auto block : simdjson::dom::array(field.value)) {
          const PartialMember* kept = block_kept(block);
          const bool pushed = kept != nullptr             ? push_block(block, *kept)
                              : unread_tool_output(block) ? push_without(block, "content")
                                                          : push(block, false);
          if (!pushed) return false;
          ++blocks;
        }
        stack_.push_array(blocks);
      } else if (!push(field.value, false)) {
        return false;
      }
      ++n;
    }
    stack_.push_object(n);
    return true;
  }

  // Whether `block` is a tool call's output that is read neither for an error nor for its texts.
  bool unread_tool_output(simdjson::dom::element block) const {
    if (block.type() != simdjson::dom::element_type::OBJECT) return false;
    int types = 0, errors = 0, outputs = 0;
    bool tool_result = false, failed = false, read = false;
    for (const auto field : simdjson::dom::object(block)) {
      if (field.key == "type") {
        ++types;
        std::string_view type;
        tool_result = field.value.get(type) == simdjson::SUCCESS && type == "tool_result";
      } else if (field.key == "is_error") {
        ++errors;
        bool flag = false;
        failed = field.value.get(flag) == simdjson::SUCCESS && flag;
      } else if (field.key == "content") {
        ++outputs;
        read = output_read(field.value);
      }
    }
    return types == 1 && tool_result && errors <= 1 && !failed && outputs == 1 && !read;
  }

  // Whether the readers look at a tool output's text: the output itself, or the "text" members of
  // the objects of an array.
  bool output_read(simdjson::dom::element output) const {
    std::string_view text;
    if (output.get(text) == simdjson::SUCCESS) return shape_.tool_output_read(text);
    simdjson::dom::array parts;
    if (output.get(parts) != simdjson::SUCCESS) return false;
    for (const auto part : parts) {
      simdjson::dom::object object;
      if (part.get(object) != simdjson::SUCCESS) continue;
      for (const auto field : object) {
        if (field.key == "text" && field.value.get(text) == simdjson::SUCCESS &&
            shape_.tool_output_read(text)) {
          return true;
        }
      }
    }
    return false;
  }

  // The text of `e`'s member `key` when `e` is an object that gives it exactly once, as a text.
  static std::optional<std::string_view> single_text(simdjson::dom::element e,
                                                     std::string_view key) {
    simdjson::dom::object object;
    if (e.get(object) != simdjson::SUCCESS) return std::nullopt;
    std::optional<std::string_view> found;
    int seen = 0;
    for (const auto field : object) {
      if (field.key != key) continue;
      ++seen;
      std::string_view text;
      if (field.value.get(text) == simdjson::SUCCESS) found = text;
    }
    if (seen != 1) return std::nullopt;
    return found;
  }

  static bool listed(std::span<const std::string_view> list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
  }

  // Whether the typed member `value` of `record` is one whose "type" alone is read.
  bool unread_typed(simdjson::dom::element record, simdjson::dom::element value) const {
    const auto record_type = single_text(record, "type");
    if (!record_type || !listed(shape_.typed->record_types, *record_type)) return false;
    const auto type = single_text(value, "type");
    return type && listed(shape_.typed->unread_types, *type);
  }
  static std::string_view only_type(simdjson::dom::element value) {
    return *single_text(value, "type");
  }

  // The entry of `blocks` that `block`'s type names; none when its type is not given once.
  const PartialMember* block_kept(simdjson::dom::element block) const {
    if (shape_.blocks.empty()) return nullptr;
    const auto type = single_text(block, "type");
    return type ? find_partial(shape_.blocks, *type) : nullptr;
  }

  // A block of its entry's kept members only, the block member among them only in part.
  bool push_block(simdjson::dom::element block, const PartialMember& kept) {
    std::size_t n = 0;
    for (const auto field : simdjson::dom::object(block)) {
      if (!is_kept(kept, field.key)) continue;
      stack_.push_key(boost::json::string_view(field.key.data(), field.key.size()));
      const PartialMember* member = shape_.block_member;
      const bool pushed = member != nullptr && field.key == member->key &&
                                  field.value.type() == simdjson::dom::element_type::OBJECT
                              ? push_kept(field.value, *member)
                              : push(field.value, false);
      if (!pushed) return false;
      ++n;
    }
    stack_.push_object(n);
    return true;
  }

  // An object without its member `key`.
  bool push_without(simdjson::dom::element e, std::string_view key) {
    std::size_t n = 0;
    for (const auto field : simdjson::dom::object(e)) {
      if (field.key == key) continue;
      stack_.push_key(boost::json::string_view(field.key.data(), field.key.size()));
      if (!push(field.value, false)) return false;
      ++n;
    }
    stack_.push_object(n);
    return true;
  }

  RecordShape shape_;
  std::unique_ptr<Buffers> buffers_;
  boost::json::value_stack stack_;
};

}  // namespace

struct RecordDecoder::Impl {
  explicit Impl(const RecordShape& shape) : parser(record_options(), shape.partial), simd(shape) {}
  boost::json::basic_parser<RecordBuilder> parser;
  SimdDecoder simd;
};

RecordDecoder::RecordDecoder() : RecordDecoder(std::span<const PartialMember>()) {}
RecordDecoder::RecordDecoder(std::span<const PartialMember> partial)
    : RecordDecoder(RecordShape{.partial = partial}) {}
RecordDecoder::RecordDecoder(const RecordShape& shape) : impl_(std::make_unique<Impl>(shape)) {}
RecordDecoder::~RecordDecoder() = default;

std::optional<Record> RecordDecoder::decode(std::string_view text,
                                            const boost::json::storage_ptr& storage) {
  if (auto record = impl_->simd.decode(text, storage)) return record;
  auto& parser = impl_->parser;
  parser.reset();
  parser.handler().reset(storage);
  error_code ec;
  const std::size_t n = parser.write_some(false, text.data(), text.size(), ec);
  if (ec || n < text.size() || !parser.done()) return std::nullopt;
  return parser.handler().release();
}

void release_decoder_buffers() { BufferPool::shared().release(); }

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
