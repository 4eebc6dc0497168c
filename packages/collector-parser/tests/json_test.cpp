#include "wendlow/parser/json.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <string>
#include <thread>
#include <vector>

namespace wendlow::parser {
namespace {

TEST(DecodeRecord, LastDuplicateKeyWins) {
  auto r = decode_record(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(r);
  EXPECT_EQ(int_member(*r, "a"), 3);
  EXPECT_EQ(r->as_object().size(), 2u);
}

TEST(DecodeRecord, KeysAreExact) {
  auto r = decode_record(R"({"Type":"x","type ":"y"})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(text_member(*r, "type"));
  EXPECT_EQ(text_member(*r, "Type"), "x");
}

TEST(DecodeRecord, IntegerReads) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {R"({"n":0})", 0},
      {R"({"n":-0})", 0},
      {R"({"n":-12})", -12},
      {R"({"n":9223372036854775807})", 9223372036854775807LL},
      {R"({"n":-9223372036854775808})", -9223372036854775807LL - 1},
      {R"({"n":9223372036854775808})", std::nullopt},   // beyond int64: absent
      {R"({"n":18446744073709551615})", std::nullopt},  // 2^64-1: absent
      {R"({"n":18446744073709551616})", std::nullopt},  // beyond uint64: absent
      {R"({"n":1e2})", std::nullopt},                   // written as a float
      {R"({"n":12.0})", std::nullopt},
      {R"({"n":"12"})", std::nullopt},
      {R"({"n":true})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = decode_record(c.json);
    ASSERT_TRUE(r) << c.json;  // an out-of-range integer never fails the line
    EXPECT_EQ(int_member(*r, "n"), c.want) << c.json;
  }
}

TEST(DecodeRecord, TypedAccessorsTreatOtherTypesAsAbsent) {
  auto r = decode_record(R"({"s":"x","b":false,"o":{},"a":[],"n":null})");
  ASSERT_TRUE(r);
  EXPECT_EQ(text_member(*r, "s"), "x");
  EXPECT_FALSE(text_member(*r, "b"));
  EXPECT_EQ(bool_member(*r, "b"), false);
  EXPECT_FALSE(bool_member(*r, "s"));
  EXPECT_NE(object_member(*r, "o"), nullptr);
  EXPECT_EQ(object_member(*r, "a"), nullptr);
  EXPECT_NE(array_member(*r, "a"), nullptr);
  EXPECT_FALSE(text_member(*r, "n"));
  // Lookups on a non-object are absent, not errors.
  auto arr = decode_record("[1]");
  ASSERT_TRUE(arr);
  EXPECT_EQ(member(*arr, "x"), nullptr);
}

TEST(DecodeRecord, RejectsWhatIsNotOneValidValue) {
  const std::string cases[] = {
      "",
      "{",
      R"({"a":1} x)",
      R"({"a":1}{"b":2})",
      R"({"a":"\ud800"})",          // lone leading surrogate
      R"({"a":"\udc00"})",          // lone trailing surrogate
      R"({"a":"\ud800\u0041"})",    // leading surrogate without its pair
      "{\"a\":\"\xc3\x28\"}",       // invalid UTF-8
      "{\"a\":\"\xed\xa0\x80\"}",   // encoded surrogate
      "{\"a\":\"\xc0\xaf\"}",       // overlong
      R"({"a":1,})",
      "// c\n{}",
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_record(c)) << c;
  auto pair = decode_record(R"({"a":"\ud83d\ude00"})");
  ASSERT_TRUE(pair);
  EXPECT_EQ(text_member(*pair, "a"), "\xf0\x9f\x98\x80");
  EXPECT_TRUE(decode_record(" {\"a\":1}\r\n"));
}

TEST(DecodeRecord, DeepNestingIsUndecodableNotACrash) {
  auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_TRUE(decode_record(nested(kMaxRecordDepth)));
  EXPECT_FALSE(decode_record(nested(kMaxRecordDepth + 1)));
  EXPECT_FALSE(decode_record(nested(100000)));
}

constexpr std::string_view kKept[] = {"keep", "also"};
constexpr PartialMember kPartial[] = {{"big", kKept}};

TEST(RecordDecoder, PartialMembersBuildOnlyTheirKeptMembers) {
  struct Case {
    const char* line;
    const char* built;
  };
  const Case cases[] = {
      {R"({"big":{"keep":1,"drop":"x","also":[true,{"drop":2}]},"n":1})",
       R"({"big":{"keep":1,"also":[true,{"drop":2}]},"n":1})"},
      {R"({"big":{"drop":{"a":[1,{"b":null}]},"keep":"k"}})", R"({"big":{"keep":"k"}})"},
      {R"({"big":{"drop":"\u00e9\ud83d\ude00","drop":[[]]}})", R"({"big":{}})"},
      // Another type stands as null, so a later duplicate still replaces an earlier object.
      {R"({"big":"text"})", R"({"big":null})"},
      {R"({"big":[{"keep":1}],"x":2})", R"({"big":null,"x":2})"},
      {R"({"big":{"keep":1},"big":7})", R"({"big":null})"},
      {R"({"big":7,"big":{"keep":1,"z":0}})", R"({"big":{"keep":1}})"},
      // Only the top level's member is partial.
      {R"({"o":{"big":{"drop":1}},"a":[{"big":{"drop":1}}]})",
       R"({"o":{"big":{"drop":1}},"a":[{"big":{"drop":1}}]})"},
      {R"([{"big":{"drop":1}}])", R"([{"big":{"drop":1}}])"},
      {R"("big")", R"("big")"},
  };
  RecordDecoder decoder(kPartial);
  for (const auto& c : cases) {
    const auto r = decoder.decode(c.line, {});
    ASSERT_TRUE(r) << c.line;
    EXPECT_EQ(boost::json::serialize(*r), c.built) << c.line;
  }
}

TEST(RecordDecoder, PartialMembersDecodeExactlyTheLinesAFullDecodeDoes) {
  const std::string deep = std::string(kMaxRecordDepth, '[') + std::string(kMaxRecordDepth, ']');
  const std::string too_deep = "[" + deep + "]";
  const std::string cases[] = {
      "{\"big\":{\"drop\":\"\xc3\x28\"}}",  // invalid UTF-8 in what is left out
      R"({"big":{"drop":"\ud800"}})",
      R"({"big":{"drop":1,}})",
      R"({"big":{"drop":1}} x)",
      R"({"big":)",
      "{\"big\":{\"drop\":" + too_deep + "}}",
      "{\"big\":{\"drop\":" + deep.substr(2, deep.size() - 4) + "}}",
      R"({"big":{"keep":1}})",
  };
  RecordDecoder partial(kPartial);
  RecordDecoder full;
  for (const auto& c : cases) {
    EXPECT_EQ(partial.decode(c, {}).has_value(), full.decode(c, {}).has_value()) << c;
  }
}

// A line and the record it is built as; none when it is built whole, as the document model's own
// parser gives it.
struct BuiltCase {
  const char* line;
  const char* built;
};

void expect_built(RecordDecoder& decoder, std::span<const BuiltCase> cases) {
  for (const auto& c : cases) {
    const auto r = decoder.decode(c.line, {});
    ASSERT_TRUE(r) << c.line;
    EXPECT_EQ(boost::json::serialize(*r),
              c.built ? c.built : boost::json::serialize(boost::json::parse(c.line)))
        << c.line;
  }
}

bool names_keep(std::string_view text) { return text.find("keep") != std::string_view::npos; }

TEST(RecordDecoder, ToolOutputThatNothingReadsIsLeftOut) {
  const BuiltCase cases[] = {
      {R"({"message":{"content":[{"type":"tool_result","content":"out","id":1}],"id":"m"}})",
       R"({"message":{"content":[{"type":"tool_result","id":1}],"id":"m"}})"},
      {R"({"message":{"content":[{"type":"tool_result","is_error":false,"content":[{"text":"x"}]}]}})",
       R"({"message":{"content":[{"type":"tool_result","is_error":false}]}})"},
      // A flag that is not the boolean true does not report an error.
      {R"({"message":{"content":[{"type":"tool_result","is_error":"true","content":"x"}]}})",
       R"({"message":{"content":[{"type":"tool_result","is_error":"true"}]}})"},
      // Output without texts is read by nobody, whatever it holds.
      {R"({"message":{"content":[{"type":"tool_result","content":{"a":1.5,"text":"keep"}}]}})",
       R"({"message":{"content":[{"type":"tool_result"}]}})"},
      // Built whole: an error, a text that is read, another block type, names given twice.
      {R"({"message":{"content":[{"type":"tool_result","is_error":true,"content":"x"}]}})",
       nullptr},
      {R"({"message":{"content":[{"type":"tool_result","content":"do keep"}]}})", nullptr},
      {R"({"message":{"content":[{"type":"tool_result","content":[{"t":1},{"text":"keep"}]}]}})",
       nullptr},
      {R"({"message":{"content":[{"type":"tool_result","content":[{"text":"x","text":"keep"}]}]}})",
       nullptr},
      {R"({"message":{"content":[{"type":"text","content":"x"},"tool_result",[]]}})", nullptr},
      {R"({"message":{"content":[{"type":"tool_result","type":"tool_result","content":"x"}]}})",
       nullptr},
      {R"({"message":{"content":[{"type":"tool_result","is_error":false,"is_error":true,"content":"x"}]}})",
       nullptr},
      {R"({"message":{"content":[{"type":"tool_result","content":"x","content":"y"}]}})", nullptr},
      // Only the blocks of the top-level message's content.
      {R"({"content":[{"type":"tool_result","content":"x"}]})", nullptr},
      {R"({"m":{"message":{"content":[{"type":"tool_result","content":"x"}]}}})", nullptr},
      {R"({"message":{"content":{"type":"tool_result","content":"x"}}})", nullptr},
      {R"({"message":{"c":[{"type":"tool_result","content":"x"}]}})", nullptr},
      {R"([{"message":{"content":[{"type":"tool_result","content":"x"}]}}])", nullptr},
  };
  RecordDecoder decoder(RecordShape{.tool_output_read = names_keep});
  expect_built(decoder, cases);
}

constexpr std::string_view kUnread[] = {"drop"};
constexpr std::string_view kNoteKept[] = {"type"};
constexpr std::string_view kCallKept[] = {"type", "args"};
constexpr PartialMember kBlocks[] = {{"note", kNoteKept}, {"call", kCallKept}};
constexpr std::string_view kArgsKept[] = {"cmd"};
constexpr PartialMember kArgs{"args", kArgsKept};

TEST(RecordDecoder, UnreadMembersAndBlocksAreBuiltOnlyInPart) {
  const BuiltCase cases[] = {
      {R"({"drop":{"a":1},"keep":2,"drop":3})", R"({"keep":2})"},
      {R"({"m":{"drop":1},"message":{"drop":1}})", R"({"m":{"drop":1},"message":{"drop":1}})"},
      {R"({"message":{"content":[{"type":"note","text":"x"},{"type":"call","id":1,"args":{"cmd":"ls","env":"x"}},{"type":"other","text":"x"}]}})",
       R"({"message":{"content":[{"type":"note"},{"type":"call","args":{"cmd":"ls"}},{"type":"other","text":"x"}]}})"},
      // Arguments that are not an object are built as they are.
      {R"({"message":{"content":[{"type":"call","args":"ls"}]}})",
       R"({"message":{"content":[{"type":"call","args":"ls"}]}})"},
      // Built whole: a type given twice, blocks outside the top-level message's content.
      {R"({"message":{"content":[{"type":"note","type":"note","text":"x"}]}})", nullptr},
      {R"({"content":[{"type":"note","text":"x"}],"m":{"message":{"content":[{"type":"note","text":"x"}]}}})",
       nullptr},
  };
  RecordDecoder decoder(RecordShape{.tool_output_read = names_keep,
                                    .unread = kUnread,
                                    .blocks = kBlocks,
                                    .block_member = &kArgs});
  expect_built(decoder, cases);
}

constexpr std::string_view kRecordTypes[] = {"event"};
constexpr std::string_view kUnreadTypes[] = {"noise"};
constexpr TypedMember kTyped{"payload", kRecordTypes, kUnreadTypes};

TEST(RecordDecoder, TypedMembersOfUnreadTypesKeepOnlyTheirType) {
  const BuiltCase cases[] = {
      {R"({"payload":{"out":"x","type":"noise","n":1.5},"type":"event","t":1})",
       R"({"payload":{"type":"noise"},"type":"event","t":1})"},
      {R"({"type":"event","payload":{"type":"noise"}})",
       R"({"type":"event","payload":{"type":"noise"}})"},
      // Built whole: another type, another record type, a type given twice or not as a text.
      {R"({"type":"event","payload":{"type":"signal","out":"x"}})", nullptr},
      {R"({"type":"meta","payload":{"type":"noise","out":"x"}})", nullptr},
      {R"({"payload":{"type":"noise","out":"x"}})", nullptr},
      {R"({"type":"event","type":"event","payload":{"type":"noise","out":"x"}})", nullptr},
      {R"({"type":"event","payload":{"type":"noise","type":"noise","out":"x"}})", nullptr},
      {R"({"type":"event","payload":{"type":["noise"],"out":"x"}})", nullptr},
      {R"({"type":"event","payload":"noise"})", nullptr},
      {R"({"type":"event","p":{"payload":{"type":"noise","out":"x"}}})", nullptr},
  };
  RecordDecoder decoder(RecordShape{.typed = &kTyped});
  expect_built(decoder, cases);
}

// The value and the kind of every value in it (a number decoded as int64, uint64 or double).
std::string shape(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::object: {
      std::string out = "{";
      for (const auto& kv : v.get_object()) out += std::string(kv.key()) + ":" + shape(kv.value());
      return out + "}";
    }
    case boost::json::kind::array: {
      std::string out = "[";
      for (const auto& x : v.get_array()) out += shape(x) + ",";
      return out + "]";
    }
    case boost::json::kind::int64:
      return "i" + boost::json::serialize(v);
    case boost::json::kind::uint64:
      return "u" + boost::json::serialize(v);
    case boost::json::kind::double_:
      return "d" + boost::json::serialize(v);
    default:
      return boost::json::serialize(v);
  }
}

// Whatever path a line takes inside the decoder, it decodes exactly when the document model's own
// parser takes it, to the very value that parser gives.
TEST(RecordDecoder, DecodesEveryLineAsTheDocumentModelsParserDoes) {
  const std::string deep = std::string(kMaxRecordDepth, '[') + std::string(kMaxRecordDepth, ']');
  const std::string cases[] = {
      R"({"t":"line\nbreak \"quoted\" \\ \/ \b\f\r\t \u00e9 \ud83d\ude00 \u0000"})",
      "{\"t\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"}",
      R"({"t":"\ud800"})",
      R"({"t":"\udc00"})",
      R"({"t":"\ud800\u0041"})",
      "{\"t\":\"\xc3\x28\"}",
      "{\"t\":\"\xed\xa0\x80\"}",
      "{\"t\":\"a\x01b\"}",
      R"({"t":"\x"})",
      R"({"a":1,"a":{"b":2},"a":[3]})",
      R"({"n":-0,"m":0,"k":-1,"l":9223372036854775807,"j":-9223372036854775808})",
      R"({"n":9223372036854775808,"m":18446744073709551615})",
      R"({"n":18446744073709551616,"m":-9223372036854775809})",
      R"({"n":123456789012345678901234567890})",
      R"({"n":1.5,"m":0.1,"k":1e2,"l":-0.0,"j":2.2250738585072014e-308})",
      R"({"n":1e400})",
      R"({"n":1e-400})",
      R"({"n":01})",
      R"({"n":1.})",
      R"({"n":.5})",
      R"({"n":[1,]})",
      R"({"n":tru})",
      R"([true,false,null,{},[],""])",
      " \t{\"a\" : [ 1 , 2 ] }\r ",
      R"({} {})",
      R"({"a":1} x)",
      R"({"a":)",
      "",
      "   ",
      deep,
      "[" + deep + "]",
  };
  boost::json::parse_options options;
  options.max_depth = kMaxRecordDepth;
  RecordDecoder decoder;
  for (const auto& c : cases) {
    boost::json::error_code ec;
    const boost::json::value want = boost::json::parse(c, ec, {}, options);
    const auto got = decoder.decode(c, {});
    ASSERT_EQ(got.has_value(), !ec) << c;
    if (got) {
      EXPECT_EQ(shape(*got), shape(want)) << c;
    }
  }
}

// Decoders hand their buffers on from one to the next, across threads that come and go: every
// thread's records must still be its own texts', whether a buffer was grown by a long text or not.
TEST(RecordDecoder, DecodersOnThreadsThatComeAndGoEachGetTheirOwnRecords) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 4;
  std::atomic<int> wrong = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &wrong] {
        // Every other thread reads one text longer than a kept buffer may grow.
        const std::size_t long_size = (t % 2 == 0 ? 300u : 1u) << 10;
        const std::string text = R"({"t":)" + std::to_string(t) + R"(,"s":")" +
                                 std::string(long_size, char('a' + t)) + R"("})";
        for (int i = 0; i < 20; ++i) {
          RecordDecoder decoder;
          const auto record = (i % 2 == 0) ? decoder.decode(text, {}) : decode_record(text);
          const auto s = record ? as_text(member(*record, "s")) : std::nullopt;
          if (!record || as_int(member(*record, "t")) != t || !s || s->size() != long_size ||
              s->front() != char('a' + t)) {
            ++wrong;
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  EXPECT_EQ(wrong, 0);
}

TEST(SortedMembers, AscendingByteOrder) {
  auto r = decode_record("{\"b\":1,\"\xc3\xa9\":2,\"B\":3,\"a\":4,\"ab\":5}");
  ASSERT_TRUE(r);
  std::string order;
  for (const auto* kv : sorted_members(r->as_object())) {
    order += std::string(kv->key());
    order += ",";
  }
  EXPECT_EQ(order, "B,a,ab,b,\xc3\xa9,");
}

}  // namespace
}  // namespace wendlow::parser
