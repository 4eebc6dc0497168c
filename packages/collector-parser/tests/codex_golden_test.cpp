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

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct ToolRun {
  int exit_code = -1;
  std::string out;
};

// Starts the tool directly (no shell) with `args` and collects its standard output.
ToolRun run_facts_tool(const std::vector<std::string>& args) {
  const std::string tool = WENDLOW_BINARY_DIR "/tools/facts";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  ToolRun run;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return run;
  }
  char buf[4096];
  ssize_t n = 0;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) run.out.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(CodexGolden, SessionMatchesGoldenFacts) {
  const std::string data = WENDLOW_TEST_DATA "/codex/";
  const ToolRun run = run_facts_tool({"codex", "--session", "sess-golden", "--cwd", "/work/repo",
                                      "--started-at", "1714557598000", data + "session.jsonl"});
  ASSERT_EQ(run.exit_code, 0);
  const std::string expected = read_file(data + "session.facts.json");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(run.out, expected);
}

}  // namespace
