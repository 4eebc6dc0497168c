#include "wendlow/platform/json_writer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace wendlow::platform {
namespace {

TEST(JsonObjectWriterTest, WritesKeysCommasAndNestedContainersCompactly) {
  StringSink sink;
  JsonObjectWriter json(sink);
  const std::optional<std::string> none;
  const std::optional<std::string> some = "x\"y";
  json.begin_object()
      .field("a", std::int64_t{-3})
      .field("b", true)
      .key("empty_object")
      .begin_object()
      .end_object()
      .key("list")
      .begin_array()
      .value(std::uint64_t{18446744073709551615u})
      .begin_object()
      .field("n", none)
      .field("s", some)
      .end_object()
      .begin_array()
      .end_array()
      .null()
      .end_array()
      .key("raw")
      .raw("1.5")
      .field("last", "tab\t")
      .end_object();
  EXPECT_EQ(sink.out,
            R"({"a":-3,"b":true,"empty_object":{},"list":[18446744073709551615,{"n":null,)"
            R"("s":"x\"y"},[],null],"raw":1.5,"last":"tab\t"})");
}

TEST(JsonObjectWriterTest, TopLevelArrayOfObjects) {
  StringSink sink;
  JsonObjectWriter json(sink);
  json.begin_array();
  for (int i = 0; i < 3; ++i) json.begin_object().field("i", i).end_object();
  json.end_array();
  EXPECT_EQ(sink.out, R"([{"i":0},{"i":1},{"i":2}])");
}

TEST(JsonObjectWriterTest, ValueWithHandsTheSinkToANestedWriter) {
  StringSink sink;
  JsonObjectWriter json(sink);
  json.begin_object()
      .key("inner")
      .value_with([](StringSink& s) {
        JsonObjectWriter inner(s);
        inner.begin_object().field("k", "v").end_object();
      })
      .field("after", 1)
      .end_object();
  EXPECT_EQ(sink.out, R"({"inner":{"k":"v"},"after":1})");
}

}  // namespace
}  // namespace wendlow::platform
