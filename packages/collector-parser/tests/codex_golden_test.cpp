// Runs the built `facts` tool on a hand-made Codex session and compares its output, byte for byte,
// with the facts object checked by hand against the parsing rules.
//
// What data/codex/session.jsonl holds and what session.facts.json must therefore say:
// - messages: user (gpt-test-1); the reasoning item, the calls and their outputs fold into the
//   first token count (1200 in / 200 cached / 80 out / 16 reasoning: input 1000, cache-read 200);
//   a repeated total of 1280 gives nothing; the next count (2000/1000/150/40) gives input 0,
//   cache-read 800, output 70, reasoning 24; after a turn_context with gpt-test-2 a user message
//   and a trailing assistant message without usage.
// - tool events: rg with exit code 0 (success, search, duration 1250); apply_patch without an exit
//   line (unknown, duration 400); cat of a missing file whose output uses CRLF before the exit line
//   (failure, missing_file, the home folder redacted in the command, the path hint and the error
//   excerpt: dropped_sensitive 3).
// - file events: src/parser.rs edited and /work/repo/docs/notes.md created (docs/notes.md).
// - capability snapshots: the first session_meta gives both snapshots; the second repeats them
//   (padded base text, tools and keys reordered) and gives none. The hashes were cross-checked:
//     printf 'You are a coding agent.' | sha256sum
//       f415869f0b9f0c8d57a4e51f5e23b472403bda4bf24962262d73aae09068367d  (23 bytes, 6 tokens)
//     printf '%s\n%s' "$LOOKUP" "$DEPLOY" | sha256sum
//       df686141d5639e4d7196cc0d17dedebb85a7b40a199506a0be0f1ad7698187ae  (180 bytes, 45 tokens)
//     with the canonical element texts, sorted (each one line, broken here only for width):
//       LOOKUP='{"description":"Find a symbol","name":"lookup","parameters":{"properties":
//               {"q":{"type":"string"}},"type":"object"},"timeout_s":2.5}'
//       DEPLOY='{"name":"deploy","parameters":{"type":"object"}}'

#include <gtest/gtest.h>

#include <string>

#include "support/facts_tool.hpp"

namespace {

using wendlow::parser::testing::read_test_file;
using wendlow::parser::testing::run_facts_tool;
using wendlow::parser::testing::ToolRun;

TEST(CodexGolden, SessionMatchesGoldenFacts) {
  const std::string data = WENDLOW_TEST_DATA "/codex/";
  const ToolRun run = run_facts_tool({"codex", "--session", "sess-golden", "--cwd", "/work/repo",
                                      "--started-at", "1714557598000", data + "session.jsonl"});
  ASSERT_EQ(run.exit_code, 0);
  const std::string expected = read_test_file(data + "session.facts.json");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(run.out, expected);
}

}  // namespace
