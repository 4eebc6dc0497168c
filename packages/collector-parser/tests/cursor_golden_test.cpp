// Runs the built `facts` tool over a small composer and compares its output byte for byte with the
// frozen facts object, so any change in the Cursor emitters or the JSON form shows up here.

#include <gtest/gtest.h>

#include <string>

#include "support/facts_tool.hpp"

namespace {

using wendlow::parser::testing::read_test_file;
using wendlow::parser::testing::run_facts_tool;
using wendlow::parser::testing::ToolRun;

TEST(CursorGolden, BubblesGiveTheFrozenFacts) {
  const std::string data = WENDLOW_TEST_DATA "/cursor/";
  const ToolRun run = run_facts_tool({"cursor", "--session", "unit-session", "--cwd",
                                      "/home/dev/proj", "--started-at", "1714557000000",
                                      data + "bubbles.json"});
  ASSERT_EQ(run.exit_code, 0);
  const std::string expected = read_test_file(data + "bubbles.facts.json");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(run.out, expected);
}

}  // namespace
