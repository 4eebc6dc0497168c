#include "wendlow/embedder/connection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "connection_json.hpp"
#include "support/os_error_text.hpp"
#include "wendlow/platform/testing/temp_dir.hpp"

namespace wendlow::embedder {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempDir;
using testing::FileFailure;
using testing::os_error_text;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

const Connection kPlain{"org_42", "col_7", "https://backend.example", "https://ingest.example",
                        1767225600000};

TEST(SaveConnection, WritesTheExactPrettyForm) {
  TempDir tmp;
  const Connection record{"o\"q\\b", "tab\tnl\ncr\rbs\bff\f",
                          "\x01\x1f\x7f/\xC3\xA9\xF0\x9F\x98\x80", "", -42};
  ASSERT_TRUE(save_connection(tmp.path(), record));
  EXPECT_EQ(read_bytes(tmp.path() / "connection.json"),
            "{\n"
            "  \"org_id\": \"o\\\"q\\\\b\",\n"
            "  \"collector_id\": \"tab\\tnl\\ncr\\rbs\\bff\\f\",\n"
            "  \"convex_url\": \"\\u0001\\u001f\x7f/\xC3\xA9\xF0\x9F\x98\x80\",\n"
            "  \"ingest_url\": \"\",\n"
            "  \"expires_at\": -42\n"
            "}");
  auto loaded = load_connection(tmp.path());
  ASSERT_TRUE(loaded) << loaded.error().what();
  EXPECT_EQ(*loaded, record);
}

TEST(SaveConnection, ReplacesTheOldRecordWholeAndLeavesNoTemporaryFile) {
  TempDir tmp;
  Connection longer = kPlain;
  longer.collector_id = std::string(300, 'c');
  ASSERT_TRUE(save_connection(tmp.path(), longer));
  ASSERT_TRUE(save_connection(tmp.path(), kPlain));
  EXPECT_EQ(load_connection(tmp.path()).value(), kPlain);
  EXPECT_THAT(names_in(tmp.path()), ::testing::ElementsAre("connection.json"));
}

TEST(SaveConnection, Failures) {
  TempDir tmp;
  const auto missing = tmp.path() / "missing";
  const auto write_failed = save_connection(missing, kPlain);
  EXPECT_EQ(write_failed.error().what(), "write " + (missing / "connection.json").string() + ": " +
                                             os_error_text(FileFailure::kNoSuchFolder));
  EXPECT_FALSE(fs::exists(missing));

  // A text that is not UTF-8 could not be read back: refused, the old record stays.
  ASSERT_TRUE(save_connection(tmp.path(), kPlain));
  Connection broken = kPlain;
  broken.convex_url = "https://\xFF";
  EXPECT_EQ(save_connection(tmp.path(), broken).error().what(),
            "serialize connection: field `convex_url` is not valid UTF-8");
  EXPECT_EQ(load_connection(tmp.path()).value(), kPlain);
}

TEST(LoadConnection, MissingFileIsNoConnectionAndDeleteSucceeds) {
  TempDir tmp;
  auto loaded = load_connection(tmp.path());
  ASSERT_TRUE(loaded) << loaded.error().what();
  EXPECT_EQ(*loaded, std::nullopt);
  EXPECT_TRUE(delete_connection(tmp.path()));

  ASSERT_TRUE(save_connection(tmp.path(), kPlain));
  EXPECT_TRUE(delete_connection(tmp.path()));
  EXPECT_EQ(load_connection(tmp.path()).value(), std::nullopt);
}

TEST(LoadConnection, ReadAndParseErrorsNameThePath) {
  TempDir tmp;
  const auto path = tmp.path() / "connection.json";
  write_bytes(path, "{}");
  EXPECT_EQ(load_connection(tmp.path()).error().what(),
            "parse " + path.string() + ": missing field `org_id` at line 1 column 2");
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_EQ(load_connection(tmp.path()).error().what(),
            "read " + path.string() + ": " + os_error_text(FileFailure::kIsAFolder));
  EXPECT_EQ(delete_connection(tmp.path()).error().what(),
            "remove " + path.string() + ": " + os_error_text(FileFailure::kIsAFolder));
}

TEST(LoadConnection, ExtraKeyIsReadButNotWrittenBack) {
  TempDir tmp;
  write_bytes(tmp.path() / "connection.json",
              R"({"extra": {"deep": [1, {"x": null}]}, "org_id": "o", "collector_id": "c",
                  "convex_url": "u", "expires_at": 5})");
  auto loaded = load_connection(tmp.path());
  ASSERT_TRUE(loaded) << loaded.error().what();
  EXPECT_EQ(**loaded, (Connection{"o", "c", "u", "", 5}));
  ASSERT_TRUE(save_connection(tmp.path(), **loaded));
  EXPECT_EQ(read_bytes(tmp.path() / "connection.json").find("extra"), std::string::npos);
}

// Reader cases: the text, and the record's fields or the reader's message.
struct ReaderCase {
  const char* name;
  std::string_view text;
  std::optional<Connection> record;
  std::string_view message;  // when `record` is none
};

// Test listings show the case's name instead of its bytes.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class ReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTest, ReadsOrNamesTheFault) {
  const auto& c = GetParam();
  auto parsed = parse_connection_json(c.text);
  if (c.record) {
    ASSERT_TRUE(parsed) << parsed.error().what();
    EXPECT_EQ(*parsed, *c.record);
  } else {
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().what(), c.message);
  }
}

constexpr std::string_view kFull =
    R"({"org_id":"o","collector_id":"c","convex_url":"u","ingest_url":"i","expires_at":7})";
const Connection kFullRecord{"o", "c", "u", "i", 7};

INSTANTIATE_TEST_SUITE_P(
    ConnectionJson, ReaderTest,
    ::testing::Values(
        ReaderCase{"Full", kFull, kFullRecord, ""},
        ReaderCase{"SurroundingJsonWhiteSpace",
                   " \t\r\n{\"org_id\":\"o\",\"collector_id\":\"c\","
                   "\"convex_url\":\"u\",\"ingest_url\":\"i\",\"expires_at\":7}\r\n\t ",
                   kFullRecord, ""},
        ReaderCase{"IngestUrlMayBeMissing",
                   R"({"org_id":"o","collector_id":"c","convex_url":"u","expires_at":7})",
                   Connection{"o", "c", "u", "", 7}, ""},
        ReaderCase{"ArrayForm", R"(["o","c","u","i",7])", kFullRecord, ""},
        ReaderCase{"Int64Extremes",
                   R"({"org_id":"o","collector_id":"c","convex_url":"u",)"
                   R"("expires_at":-9223372036854775808})",
                   Connection{"o", "c", "u", "", INT64_MIN}, ""},
        ReaderCase{"EscapedKeyMatchesAfterDecoding",
                   R"({"org\u005fid":"o","collector_id":"c","convex_url":"u","expires_at":7})",
                   Connection{"o", "c", "u", "", 7}, ""},
        ReaderCase{
            "DuplicateUnknownKeyIsFine",
            R"({"x":1,"x":2,"org_id":"o","collector_id":"c","convex_url":"u","expires_at":7})",
            Connection{"o", "c", "u", "", 7}, ""},
        ReaderCase{"Empty", "", std::nullopt, "incomplete JSON at line 1 column 1"},
        ReaderCase{"EmptyObject", "{}", std::nullopt, "missing field `org_id` at line 1 column 2"},
        ReaderCase{"MissingCollectorId", R"({"org_id":"o","convex_url":"u","expires_at":7})",
                   std::nullopt, "missing field `collector_id` at line 1 column 46"},
        ReaderCase{"MissingConvexUrl", R"({"org_id":"o","collector_id":"c","expires_at":7})",
                   std::nullopt, "missing field `convex_url` at line 1 column 48"},
        ReaderCase{"MissingExpiresAt", R"({"org_id":"o","collector_id":"c","convex_url":"u"})",
                   std::nullopt, "missing field `expires_at` at line 1 column 50"},
        ReaderCase{"DuplicateField", "{\"org_id\":\"o\",\n\"org_id\":\"p\"}", std::nullopt,
                   "duplicate field `org_id` at line 2 column 8"},
        ReaderCase{"DuplicateOptionalField", R"({"ingest_url":"a","ingest_url":"b"})", std::nullopt,
                   "duplicate field `ingest_url` at line 1 column 30"},
        ReaderCase{"TrailingText",
                   std::string_view("{\"org_id\":\"o\",\"collector_id\":\"c\","
                                    "\"convex_url\":\"u\",\"expires_at\":7} x"),
                   std::nullopt, "trailing characters at line 1 column 67"},
        ReaderCase{"SecondValue", R"(["o","c","u","i",7][])", std::nullopt,
                   "trailing characters at line 1 column 20"},
        ReaderCase{"ByteOrderMark", "\xEF\xBB\xBF{}", std::nullopt,
                   "syntax error at line 1 column 1"},
        ReaderCase{"BadSyntaxInSkippedValue", R"({"x":[1,],"org_id":"o"})", std::nullopt,
                   "syntax error at line 1 column 9"},
        ReaderCase{"NullText", R"({"org_id":null})", std::nullopt,
                   "invalid type: null, expected a string at line 1 column 11"},
        ReaderCase{"NumberText", R"({"org_id":5})", std::nullopt,
                   "invalid type: integer, expected a string at line 1 column 12"},
        ReaderCase{"ObjectText", R"({"convex_url":{}})", std::nullopt,
                   "invalid type: object, expected a string at line 1 column 15"},
        ReaderCase{"FractionalExpiresAt", R"({"expires_at":1.5})", std::nullopt,
                   "invalid type: floating point number, expected a signed 64-bit integer"
                   " at line 1 column 18"},
        ReaderCase{"ExponentExpiresAt", R"({"expires_at":1e3})", std::nullopt,
                   "invalid type: floating point number, expected a signed 64-bit integer"
                   " at line 1 column 18"},
        ReaderCase{"QuotedExpiresAt", R"({"expires_at":"5"})", std::nullopt,
                   "invalid type: string, expected a signed 64-bit integer at line 1 column 17"},
        ReaderCase{"ExpiresAtBeyondInt64", R"({"expires_at":9223372036854775808})", std::nullopt,
                   "invalid value: integer out of range, expected a signed 64-bit integer"
                   " at line 1 column 34"},
        ReaderCase{"ShortArray", R"(["o","c","u","i"])", std::nullopt,
                   "invalid length 4, expected struct Connection with 5 elements"
                   " at line 1 column 17"},
        ReaderCase{"LongArray", R"(["o","c","u","i",7,null])", std::nullopt,
                   "invalid length 6, expected struct Connection with 5 elements"
                   " at line 1 column 24"},
        ReaderCase{"ArrayWithWrongType", R"(["o","c","u",1,7])", std::nullopt,
                   "invalid type: integer, expected a string at line 1 column 15"},
        ReaderCase{"TopLevelString", R"("o")", std::nullopt,
                   "invalid type: string, expected struct Connection at line 1 column 3"},
        ReaderCase{"TopLevelNull", "null", std::nullopt,
                   "invalid type: null, expected struct Connection at line 1 column 1"},
        ReaderCase{"InvalidUtf8", "{\"org_id\":\"\xFF\"}", std::nullopt,
                   "syntax error at line 1 column 12"}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wendlow::embedder
