#include "wendlow/desktop/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "wendlow/platform/testing/temp_dir.hpp"

namespace wendlow::desktop {
namespace {

using platform::testing::TempDir;

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(SettingsTest, WrittenFormIsExact) {
  EXPECT_EQ(settings_json({true, false}), "{\n  \"syncing\": true,\n  \"backfilled\": false\n}");
  EXPECT_EQ(settings_json({}), "{\n  \"syncing\": false,\n  \"backfilled\": false\n}");
}

TEST(SettingsTest, ReaderAcceptsItsSupersetOfTheWrittenForm) {
  struct Case {
    std::string in;
    Settings want;
  };
  const std::vector<Case> cases = {
      {"{}", {false, false}},
      {R"({"syncing":true})", {true, false}},
      {R"({"backfilled":true})", {false, true}},
      {settings_json({true, true}), {true, true}},
      {" \t\r\n{ \"syncing\" : true , \"backfilled\" : false } \r\n\t", {true, false}},
      {R"({"extra":{"a":[1,2,{"b":null}],"c":"x"},"syncing":true,"more":[true,-1.5e3]})",
       {true, false}},
      {R"({"sync\u0069ng":true})", {true, false}},
      {R"({"other":"\ud83d\ude00 \" \\ \/"})", {false, false}},
      {"[]", {false, false}},
      {"[true]", {true, false}},
      {"[false, true]", {false, true}},
  };
  for (const auto& c : cases) {
    auto got = parse_settings(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(SettingsTest, ReaderRejectsEverythingElseAsJson) {
  struct Case {
    std::string in;
    std::string text;  // a part of the error text
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"true", "expected struct Settings"},
      {"1", "invalid type: number, expected struct Settings"},
      {"\"x\"", "expected struct Settings"},
      {"null", "invalid type: null, expected struct Settings"},
      {R"({"syncing":null})", "invalid type: null, expected a boolean"},
      {R"({"syncing":"true"})", "invalid type: string, expected a boolean"},
      {R"({"syncing":1})", "invalid type: number, expected a boolean"},
      {R"({"syncing":true,"syncing":true})", "duplicate field `syncing`"},
      {R"({"backfilled":false,"b\u0061ckfilled":false})", "duplicate field `backfilled`"},
      {"[true,false,true]", "invalid length 3"},
      {"[1]", "expected a boolean"},
      {"{} x", "trailing characters"},
      {"{}{}", "trailing characters"},
      {R"({"syncing":true)", "EOF while parsing an object"},
      {R"({"x":[1,]})", "expected value"},
      {R"({"x":01})", "expected `,` or `}`"},
      {"{\"x\":\"a\nb\"}", "control character"},
      {"{syncing:true}", "key must be a string"},
      {"{\n  \"syncing\": tru\n}", "line 2"},
  };
  for (const auto& c : cases) {
    auto got = parse_settings(c.in);
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().kind(), AppDataError::Kind::kJson) << c.in;
    EXPECT_NE(got.error().text().find(c.text), std::string::npos)
        << c.in << " gave " << got.error().text();
  }
}

TEST(SettingsFileTest, MissingFileOrFolderIsTheDefault) {
  TempDir dir;
  auto missing = read_settings_file(dir.path() / "settings.json");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, Settings{});
  auto no_folder = read_settings_file(dir.path() / "nope" / "settings.json");
  ASSERT_TRUE(no_folder);
  EXPECT_EQ(*no_folder, Settings{});
}

TEST(SettingsFileTest, WriteThenReadRoundTripsAndIgnoresALeftoverTemp) {
  TempDir dir;
  const auto path = dir.path() / "settings.json";
  std::ofstream(dir.path() / "settings.json.tmp") << "left over from a crash, longer than a record";
  ASSERT_TRUE(write_settings_file(path, {true, false}));
  EXPECT_EQ(read_all(path), "{\n  \"syncing\": true,\n  \"backfilled\": false\n}");
  auto back = read_settings_file(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (Settings{true, false}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json.tmp"));
  EXPECT_EQ(settings_temp_path(path), dir.path() / "settings.json.tmp");
}

TEST(SettingsFileTest, WriteIntoAMissingFolderFailsWithIo) {
#ifdef _WIN32
  constexpr std::string_view kMissingFolder = "(os error 3)";  // ERROR_PATH_NOT_FOUND
#else
  constexpr std::string_view kMissingFolder = "(os error 2)";  // ENOENT
#endif
  TempDir dir;
  auto st = write_settings_file(dir.path() / "nope" / "settings.json", {true, true});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind(), AppDataError::Kind::kIo);
  EXPECT_NE(st.error().text().find(kMissingFolder), std::string::npos) << st.error().text();
}

TEST(SettingsFileTest, RefusedRenameKeepsThePreviousContent) {
  TempDir dir;
  const auto path = dir.path() / "settings.json";
  ASSERT_TRUE(write_settings_file(path, {true, false}));
  // A folder named like the temporary file makes the write fail before anything is replaced.
  std::filesystem::create_directory(dir.path() / "settings.json.tmp");
  auto st = write_settings_file(path, {false, true});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind(), AppDataError::Kind::kIo);
  EXPECT_EQ(read_all(path), settings_json({true, false}));
}

TEST(SettingsFileTest, UnreadableFileIsIo) {
  TempDir dir;
  const auto path = dir.path() / "settings.json";
  std::filesystem::create_directory(path);  // a folder cannot be read as a file
  auto got = read_settings_file(path);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), AppDataError::Kind::kIo);
  EXPECT_NE(got.error().text().find("(os error "), std::string::npos) << got.error().text();
}

}  // namespace
}  // namespace wendlow::desktop
