// Runs the built `facts` tool on a hand-made Claude Code transcript and compares its output, byte
// for byte, with the facts object worked out by hand from the parsing rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/facts_tool.hpp"

namespace {

using wendlow::parser::testing::read_test_file;
using wendlow::parser::testing::run_facts_tool;
using wendlow::parser::testing::ToolRun;

TEST(FactsTool, ClaudeSessionMatchesGoldenFacts) {
  const std::string data = WENDLOW_TEST_DATA "/claude/";
  const ToolRun run = run_facts_tool({"claude", "--session", "sess-1", "--cwd", "/home/dev/widgets",
                                      "--started-at", "1717235990000", "--agent-depth", "1",
                                      data + "session.jsonl"});
  ASSERT_EQ(run.exit_code, 0);
  const std::string expected = read_test_file(data + "session.facts.json");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(run.out, expected);
}

TEST(FactsTool, BadInvocationsFailWithoutOutput) {
  const std::string file = WENDLOW_TEST_DATA "/claude/session.jsonl";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  const Case cases[] = {
      {{"gemini", file}, 2},
      {{"claude"}, 2},
      {{"claude", "--started-at", "soon", file}, 2},
      {{"claude", "--agent-depth"}, 2},
      {{"claude", WENDLOW_TEST_DATA "/claude/missing.jsonl"}, 1},
  };
  for (const Case& c : cases) {
    const ToolRun run = run_facts_tool(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args[0];
    EXPECT_EQ(run.out, "") << c.args[0];
  }
}

}  // namespace
