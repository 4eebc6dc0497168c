// Runs the built `facts` tool over a small composer and compares its output byte for byte with the
// frozen facts object, so any change in the Cursor emitters or the JSON form shows up here.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return std::move(content).str();
}

// The tool's standard output, or none when it could not be started or did not exit with 0.
std::optional<std::string> run(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

TEST(CursorGolden, BubblesGiveTheFrozenFacts) {
  const std::string data = WENDLOW_TEST_DATA "/cursor/";
  // Fixed paths from the build, quoted for the shell.
  const std::string command = "'" WENDLOW_BINARY_DIR
                              "/tools/facts' cursor --session unit-session "
                              "--cwd /home/dev/proj --started-at 1714557000000 '" +
                              data + "bubbles.json'";
  const auto actual = run(command);
  ASSERT_TRUE(actual.has_value()) << command;
  const auto expected = read_file(data + "bubbles.facts.json");
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(*actual, *expected);
}

}  // namespace
