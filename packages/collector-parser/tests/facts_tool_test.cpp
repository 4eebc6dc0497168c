// Runs the built `facts` tool on a hand-made Claude Code transcript and compares its output, byte
// for byte, with the facts object worked out by hand from the parsing rules.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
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

TEST(FactsTool, ClaudeSessionMatchesGoldenFacts) {
  const std::string data = WENDLOW_TEST_DATA "/claude/";
  const ToolRun run = run_facts_tool({"claude", "--session", "sess-1", "--cwd", "/home/dev/widgets",
                                      "--started-at", "1717235990000", "--agent-depth", "1",
                                      data + "session.jsonl"});
  ASSERT_EQ(run.exit_code, 0);
  const std::string expected = read_file(data + "session.facts.json");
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
